#pragma once
#include <optional>
#include <string>

namespace q72 {

// The Qt platform to ask for: "wayland;xcb" (Wayland first, X11 as fallback)
// when a Wayland session is there and nobody chose a platform; otherwise
// nothing, and the environment stays as it is.
std::optional<std::string> qt_platform_hint(const char* wayland_display, const char* qt_qpa_platform);

// Reads the two variables and sets QT_QPA_PLATFORM when the hint says so.
// Must run before the Qt application object exists.
void apply_qt_platform_hint();

}  // namespace q72
