#pragma once
// Positions in the window's page stack, fixed by the order the window adds
// the pages; a page asks for another one by its position.

namespace q72 {

struct PageIndex {
  static constexpr int Dashboard = 0;
  static constexpr int Logs = 1;
  static constexpr int Rules = 2;
  static constexpr int Scanner = 3;
  static constexpr int Settings = 4;
  static constexpr int Console = 5;
  static constexpr int COUNT = 6;
};

}  // namespace q72
