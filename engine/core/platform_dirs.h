#pragma once
// The two folders the engine's paths start from, as each platform reports
// them. One file per platform: platform_dirs_posix.cpp, platform_dirs_windows.cpp.
#include <filesystem>

namespace q72 {

// The folder that holds the engine library's own file, absolute, with links
// resolved; the working folder when the platform cannot tell.
std::filesystem::path engine_library_dir();

// The current user's home folder: HOME, else the user database, on POSIX
// systems; the user's profile folder on Windows.
std::filesystem::path user_home_dir();

}  // namespace q72
