#include "common/text_util.h"
#include "engine/filter/builtin_domains.h"
#include "engine/monitor/connection_monitor.h"

namespace q72 {

SelfTestReport ConnectionMonitor::run_self_test() {
  int blocked = 0;
  std::vector<std::string> lines;
  for (std::string_view name : SELF_TEST_DOMAINS) {
    const auto [is_blocked, reason] = filter_.check_domain(name);
    deps_.record_query(name, is_blocked, "DNS Torvel Testi", "Q72 Torvel Testi", reason);
    if (!is_blocked) continue;
    ++blocked;
    lines.push_back("[ENGELLENDİ] " + std::string(name) + " -> " + reason);
  }
  const double latency = deps_.measure_upstream_latency();
  const int tested = static_cast<int>(SELF_TEST_DOMAINS.size());
  const std::string summary = "Engellenen: " + std::to_string(blocked) + "/" + std::to_string(tested) +
                              ", DNS Gecikmesi: " + format_latency_ms(latency);
  deps_.log_command("Torvel ve DNS Öz-Testi", {"echo", summary});
  deps_.notify();
  return SelfTestReport{tested, blocked, latency, join(lines, "\n")};
}

}  // namespace q72
