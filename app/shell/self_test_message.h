#pragma once
// The summary the quick self-test shows: blocked of tested, the upstream
// latency, then one line per blocked name.
#include <string>

#include "engine/monitor/self_test_report.h"

namespace q72 {

std::string format_self_test_message(const SelfTestReport& report);

}  // namespace q72
