/*
 * Tries the plug-in folders in order of preference; with the error_code overload, a failed check
 * counts as absent instead of throwing.
 */
#include "launcher/windows_layout.h"

#include <system_error>

namespace q72::launcher {

std::optional<std::filesystem::path> choose_qt_plugin_dir(const std::filesystem::path& exe_dir) {
  std::error_code ec;
  for (const auto& rel : {LOCAL_PLUGINS_DIR, PACKAGED_QT_PLUGINS_DIR}) {
    const auto dir = exe_dir / rel;
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
  return std::nullopt;
}

}  // namespace q72::launcher
