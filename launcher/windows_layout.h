#pragma once
// Where the Windows launcher finds what it puts on the search paths: the
// executable's folder and the optional packaged folders beside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace q72::launcher {

// Optional folders beside the executable (relative to its folder).
inline const std::filesystem::path SITE_PACKAGES_DIR = std::filesystem::path("Lib") / "site-packages";
inline const std::filesystem::path PACKAGED_QT_DIR = SITE_PACKAGES_DIR / "q72_qt" / "Qt5";
inline const std::filesystem::path PACKAGED_QT_BIN_DIR = PACKAGED_QT_DIR / "bin";
inline const std::filesystem::path PACKAGED_QT_PLUGINS_DIR = PACKAGED_QT_DIR / "plugins";
inline const std::filesystem::path LOCAL_PLUGINS_DIR = "plugins";

// The executable's full path cut at its last backslash; empty without one.
template <class CharT>
std::basic_string_view<CharT> folder_of_exe(std::basic_string_view<CharT> exe_path) {
  const auto at = exe_path.rfind(static_cast<CharT>('\\'));
  if (at == std::basic_string_view<CharT>::npos) return {};
  return exe_path.substr(0, at);
}

// The new PATH: the executable's folder and ";", then Qt's folder and ";" when
// it exists, then the inherited value (nothing when PATH was unset).
template <class CharT>
std::basic_string<CharT> compose_path_env(std::basic_string_view<CharT> exe_dir,
                                          std::optional<std::basic_string_view<CharT>> qt_bin_dir,
                                          std::optional<std::basic_string_view<CharT>> inherited) {
  std::basic_string<CharT> out(exe_dir);
  out += static_cast<CharT>(';');
  if (qt_bin_dir) {
    out += *qt_bin_dir;
    out += static_cast<CharT>(';');
  }
  if (inherited) out += *inherited;
  return out;
}

// Qt's plug-in folder: `plugins` beside the executable when it exists, else
// the packaged Qt's; none when neither exists (the inherited value stays).
std::optional<std::filesystem::path> choose_qt_plugin_dir(const std::filesystem::path& exe_dir);

}  // namespace q72::launcher
