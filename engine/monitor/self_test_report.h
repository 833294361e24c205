#pragma once
#include <string>

namespace q72 {

// What the self-test found: how many of its names the filter blocked, the
// upstream latency and one "[ENGELLENDİ] name -> reason" line per blocked name.
struct SelfTestReport {
  int tested = 0;
  int blocked = 0;
  double latency_ms = 0.0;
  std::string unblocked_summary;
};

}  // namespace q72
