#include "common/text_util.h"
#include "engine/core/query_statistics.h"
#include "engine/monitor/connection_monitor.h"
#include "engine/sysnet/dns_guard_supervisor.h"

namespace q72 {
namespace {

// The name the filter is asked about for one remote address: the owner's
// domain when the label names an owner, else the address itself (never the
// bracketed "[2001:db8::7]", which no list entry can equal).
std::string check_name_for(const std::string& address, const std::string& label) {
  std::string text = ProcessInspector::bare_address(address);
  if (label.find("->") != std::string::npos) {
    const size_t last = label.rfind("->");
    text = trim(std::string_view(label).substr(last + 2));
  }
  return trim(std::string_view(text).substr(0, text.find(' ')));
}

}  // namespace

std::vector<ScannedApp> ConnectionMonitor::scan_apps() const {
  const AppBlockedCounts counts = owners_.stats.app_blocked_counts_in_order();
  return deps_.app_scanner ? deps_.app_scanner(counts) : ProcessInspector::scan_active_apps(counts);
}

void ConnectionMonitor::poll_live_connections() {
  // The window checks the guard on every tick as well; a poll without a
  // window (or between ticks) still notices a guard that has died.
  owners_.dns_guard.check();
  const std::vector<ScannedApp> apps = scan_apps();
  for (const ScannedApp& app : apps) {
    const std::string protocol = app.protocols_str.empty() ? std::string("TCP") : app.protocols_str;
    for (const std::string& address : app.remote_ips_list) {
      // Marked before anything else: a pair whose decision fails is not
      // tried again on every poll.
      if (!owners_.stats.mark_live_socket_seen(app.name + ":" + address)) continue;
      const std::string label = ProcessInspector::resolve_ip_label(address);
      const auto [is_blocked, reason] = owners_.filter.check_domain(check_name_for(address, label));
      TrafficLogEntry entry;
      entry.timestamp = deps_.wall_clock();
      entry.domain = label;
      entry.is_blocked = is_blocked;
      entry.protocol = protocol;
      entry.app_name = app.name;
      entry.reason = reason;
      owners_.stats.add_log_entry(std::move(entry));
    }
  }
}

}  // namespace q72
