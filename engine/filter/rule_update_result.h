#pragma once
// What an online rule update reports, apart from its feeds and limits.
#include <string>

namespace q72 {

struct RuleUpdateResult {
  bool ok = false;      // at least one name was collected and put in force
  long long count = 0;  // the active rule count when the call ended
  std::string msg;      // the text shown to the user
};

}  // namespace q72
