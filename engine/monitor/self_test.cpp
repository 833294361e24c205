/*
 * Runs a fixed list of names through the filter and sums up the outcome. Each decision goes into
 * the statistics, blocked names are collected as report lines, and then the upstream latency is
 * measured. The summary is passed to the command runner as an `echo`, and the listeners are
 * notified last, when the statistics already hold the results.
 */
#include "common/text_util.h"
#include "engine/core/change_listeners.h"
#include "engine/core/query_statistics.h"
#include "engine/dns/resolver.h"
#include "engine/filter/builtin_domains.h"
#include "engine/monitor/connection_monitor.h"
#include "engine/sysnet/command_runner.h"

namespace q72 {

SelfTestReport ConnectionMonitor::run_self_test() {
  int blocked = 0;
  std::vector<std::string> lines;
  for (std::string_view name : SELF_TEST_DOMAINS) {
    const auto [is_blocked, reason] = owners_.filter.check_domain(name);
    owners_.stats.record_event(name, is_blocked, "DNS Torvel Testi", "Q72 Torvel Testi", reason);
    // Names that pass are recorded above but get no report line.
    if (!is_blocked) continue;
    ++blocked;
    lines.push_back("[ENGELLENDİ] " + std::string(name) + " -> " + reason);
  }
  const double latency = owners_.resolver.measure_upstream_latency();
  const int tested = static_cast<int>(SELF_TEST_DOMAINS.size());
  const std::string summary = "Engellenen: " + std::to_string(blocked) + "/" + std::to_string(tested) +
                              ", DNS Gecikmesi: " + format_latency_ms(latency);
  owners_.commands.run("Torvel ve DNS Öz-Testi", {"echo", summary});
  owners_.listeners.notify();
  return SelfTestReport{tested, blocked, latency, join(lines, "\n")};
}

}  // namespace q72
