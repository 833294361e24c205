/*
 * Picks the log's place and overwrites the file there, passing the report through to_crlf on the
 * way.
 */
#include "launcher/startup_log.h"

#include <fstream>
#include <system_error>

namespace q72::launcher {

std::filesystem::path startup_log_path(const std::optional<std::filesystem::path>& local_app_data,
                                       const std::filesystem::path& exe_dir) {
  const bool have_base = local_app_data && !local_app_data->empty();
  return (have_base ? *local_app_data : exe_dir) / "Velmora" / "startup_error.log";
}

std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // An existing CR LF is consumed as a pair, so it stays one line break instead of becoming
      // two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

void write_startup_log(const std::filesystem::path& path, std::string_view report) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Binary mode stops the Windows runtime from expanding LF again, which would turn CR LF into CR
  // CR LF.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return;
  const std::string text = to_crlf(report);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace q72::launcher
