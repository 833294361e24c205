#pragma once
// Positions in the window's page stack, fixed by the order the window adds
// the pages; a page asks for another one by its position.

namespace q72 {

struct PageIndex {
  enum : int {
    Dashboard,
    Logs,
    Rules,
    Scanner,
    Settings,
    Console,
    COUNT,  // stays last
  };
};

}  // namespace q72
