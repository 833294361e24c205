#pragma once
// Which host's tools the engine drives. The Windows branches only build
// command lines, so a test can run them on Linux by choosing Windows here.

#include <string_view>

namespace q72 {

enum class Platform { Linux, Windows };

#ifdef _WIN32
inline constexpr Platform HOST_PLATFORM = Platform::Windows;
#else
inline constexpr Platform HOST_PLATFORM = Platform::Linux;
#endif

// The line break of text files this host's own tools read.
inline constexpr std::string_view TEXT_LINE_BREAK = HOST_PLATFORM == Platform::Windows ? "\r\n" : "\n";

}  // namespace q72
