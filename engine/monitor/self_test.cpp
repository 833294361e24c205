#include "common/text_util.h"
#include "engine/service/service.h"
#include "engine/filter/builtin_domains.h"

namespace q72 {

SelfTestReport Q72AdBlockService::run_self_test() {
  int blocked = 0;
  std::vector<std::string> lines;
  for (std::string_view name : SELF_TEST_DOMAINS) {
    const auto [is_blocked, reason] = filter_engine.check_domain(name);
    record_event(name, is_blocked, "DNS Torvel Testi", "Q72 Torvel Testi", reason);
    if (!is_blocked) continue;
    ++blocked;
    lines.push_back("[ENGELLENDİ] " + std::string(name) + " -> " + reason);
  }
  const double latency = measure_upstream_dns_latency();
  const int tested = static_cast<int>(SELF_TEST_DOMAINS.size());
  const std::string summary = "Engellenen: " + std::to_string(blocked) + "/" + std::to_string(tested) +
                              ", DNS Gecikmesi: " + format_latency_ms(latency);
  run_logged_command("Torvel ve DNS Öz-Testi", {"echo", summary});
  notify();
  return SelfTestReport{tested, blocked, latency, join(lines, "\n")};
}

}  // namespace q72
