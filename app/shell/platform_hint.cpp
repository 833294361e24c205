/*
 * Turns two environment values into an optional platform string; the decision takes plain
 * pointers, and just the applying step reads and writes the environment.
 */
#include "app/shell/platform_hint.h"

#include <cstdlib>

namespace q72 {

std::optional<std::string> qt_platform_hint(const char* wayland_display, const char* qt_qpa_platform) {
  // Null and set-but-empty both count as unset, for either variable.
  const bool wayland = wayland_display != nullptr && *wayland_display != '\0';
  const bool chosen = qt_qpa_platform != nullptr && *qt_qpa_platform != '\0';
  if (!wayland || chosen) return std::nullopt;
  return std::string("wayland;xcb");
}

void apply_qt_platform_hint() {
  if (const auto hint = qt_platform_hint(std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM"))) {
#ifdef _WIN32
    ::_putenv_s("QT_QPA_PLATFORM", hint->c_str());
#else
    ::setenv("QT_QPA_PLATFORM", hint->c_str(), 1);
#endif
  }
}

}  // namespace q72
