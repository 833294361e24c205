#pragma once
#include <string>

namespace q72 {

// What every user action of the service returns: success and a Turkish text
// that the window shows unchanged.
struct ActionResult {
  bool ok = false;
  std::string message;
};

}  // namespace q72
