#pragma once
// The start-up error log of the Windows launcher: one report of the last
// failed start, replaced at each failure. Linux reports on standard error and
// never writes it (a helper-mode start runs as root).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace q72::launcher {

// <base>/Velmora/startup_error.log, base being LOCALAPPDATA or, when that is
// unset or empty, the executable's folder.
std::filesystem::path startup_log_path(const std::optional<std::filesystem::path>& local_app_data,
                                       const std::filesystem::path& exe_dir);

// Every line ending as CR LF (lone LF and lone CR alike), for Notepad.
std::string to_crlf(std::string_view text);

// Replaces the log with `report` (UTF-8, no byte-order mark, CR LF), creating
// missing folders. Failures are ignored: the box is shown all the same.
void write_startup_log(const std::filesystem::path& path, std::string_view report);

}  // namespace q72::launcher
