#pragma once
// The pause durations offered by the dashboard and the tray, in minutes; 0
// asks for an immediate resume.
#include <array>

namespace q72 {

inline constexpr std::array<int, 3> PAUSE_PRESET_MINUTES{5, 10, 15};

}  // namespace q72
