/*
 * Sums the interfaces' cumulative byte counters and derives transfer rates and totals from
 * successive readings. The constructor takes the first reading, which becomes the baseline; later
 * sample() calls compare with the previous reading for the rates and with the baseline for the
 * totals. The clock and the counter source are injected, and a source that throws reads as zero.
 */
#include "engine/monitor/traffic_monitor.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "common/text_util.h"
#include "engine/core/constants.h"
#include "engine/monitor/unicode_case.h"

namespace q72 {
namespace {

// A decimal whole number, as Python's int() reads one: an optional sign, then
// digits only. Nothing else is accepted.
bool parse_decimal(std::string_view s, int64_t& out) {
  // from_chars accepts a minus sign but no plus, so the plus is removed first. A number too large
  // for int64_t is refused through ec.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end;
}

}  // namespace

ByteCounts sum_proc_net_dev(std::string_view text) {
  int64_t rx = 0;
  int64_t tx = 0;
  const auto lines = split_lines(text);
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_view(line.substr(0, colon));
    if (name == "lo" || name == "docker0" || name == "lxcbr0") continue;
    const auto fields = split_whitespace(line.substr(colon + 1));
    // After the colon come eight receive columns, then the transmit ones: field 0 is bytes
    // received, field 8 bytes sent.
    if (fields.size() <= 8) continue;
    int64_t v = 0;
    if (!parse_decimal(fields[0], v)) return {rx, tx};
    rx += v;
    if (!parse_decimal(fields[8], v)) return {rx, tx};
    tx += v;
  }
  return {rx, tx};
}

ByteCounts sum_adapter_counters(const std::vector<AdapterCounters>& adapters) {
  int64_t rx = 0;
  int64_t tx = 0;
  for (const auto& a : adapters) {
    if (to_lower_unicode(a.name).find("loopback") != std::string::npos) continue;
    rx += a.received;
    tx += a.sent;
  }
  return {rx, tx};
}

#ifndef _WIN32
ByteCounts read_interface_bytes() {
  std::ifstream in("/proc/net/dev", std::ios::binary);
  if (!in) return {0, 0};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {0, 0};
  const std::string text = buf.str();
  // The whole file is decoded before any line is looked at, so text that is
  // not UTF-8 counts nothing at all.
  if (!is_valid_utf8(text)) return {0, 0};
  return sum_proc_net_dev(text);
}
#endif

NetworkTrafficMonitor::NetworkTrafficMonitor() : NetworkTrafficMonitor(wall_time_now, read_interface_bytes) {}

NetworkTrafficMonitor::NetworkTrafficMonitor(Clock clock, CounterReader reader)
    : clock_(std::move(clock)), reader_(std::move(reader)) {
  sample();
}

ByteCounts NetworkTrafficMonitor::read_bytes() const {
  try {
    return reader_ ? reader_() : ByteCounts{0, 0};
  } catch (...) {
    return {0, 0};
  }
}

void NetworkTrafficMonitor::sample() {
  const double now = clock_();
  const auto [rx, tx] = read_bytes();
  // The first reading only sets the baseline; rates and totals stay at zero.
  if (last_time == 0.0) {
    base_rx = rx;
    base_tx = tx;
    last_rx = rx;
    last_tx = tx;
    last_time = now;
    return;
  }
  double dt = now - last_time;
  // Written as a negation so that NaN is caught along with a clock that stood still or went back;
  // the division below never sees less than 0.1 s.
  if (!(dt > 0.1)) dt = 0.1;
  auto positive = [](double v) { return v > 0.0 ? v : 0.0; };
  // 204800 bytes more after 2 s give 200 KiB / 2 = 100. Counters that fell, as when an interface
  // disappears, give 0 instead of a negative rate.
  down_kbps = positive(static_cast<double>(rx - last_rx) / 1024.0 / dt);
  up_kbps = positive(static_cast<double>(tx - last_tx) / 1024.0 / dt);
  total_rx_mb = positive(static_cast<double>(rx - base_rx) / 1048576.0);
  total_tx_mb = positive(static_cast<double>(tx - base_tx) / 1048576.0);
  last_rx = rx;
  last_tx = tx;
  last_time = now;
}

}  // namespace q72
