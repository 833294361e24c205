#pragma once
#include <array>
#include <filesystem>

#include <QIcon>

namespace q72 {

// Every one of these found in the assets folder becomes a size of the icon.
inline constexpr std::array<const char*, 5> APP_ICON_FILES = {
    "icon_64.png", "icon_128.png", "icon_256.png", "icon_512.png", "icon.svg"};
inline constexpr const char* FALLBACK_THEME_ICON = "security-high";

// The window, application and tray icon: each file of APP_ICON_FILES present
// in `assets_dir`, in that order; the desktop theme's "security-high" when
// none is (which may itself be empty: then the icon stays empty).
QIcon load_app_icon(const std::filesystem::path& assets_dir);

}  // namespace q72
