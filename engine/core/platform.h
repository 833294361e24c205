#pragma once
// Which host's tools the engine drives. The Windows branches only build
// command lines, so a test can run them on Linux by choosing Windows here.

namespace q72 {

enum class Platform { Linux, Windows };

#ifdef _WIN32
inline constexpr Platform HOST_PLATFORM = Platform::Windows;
#else
inline constexpr Platform HOST_PLATFORM = Platform::Linux;
#endif

}  // namespace q72
