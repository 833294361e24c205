#pragma once
// The machine's download and upload rates and the amounts moved since the
// engine started, from the cumulative byte counters of its interfaces.
// Everything runs on the GUI thread (construction, the tick's sample(), the
// status refresh reading the four public values), so nothing is locked.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/platform.h"

namespace q72 {

// (received bytes, sent bytes) summed over the counted interfaces.
using ByteCounts = std::pair<int64_t, int64_t>;

// Sums the counters of /proc/net/dev's text. The two header lines go by
// position; lines without ":" or with fewer than nine fields add nothing;
// "lo", "docker0" and "lxcbr0" (exact names) are left out. A field that is
// not a decimal number ends the scan with what was summed until then.
ByteCounts sum_proc_net_dev(std::string_view text);

// One network adapter as Windows reports it.
struct AdapterCounters {
  std::string name;
  int64_t received = 0;
  int64_t sent = 0;
};
// Sums the adapters, leaving out every one whose name holds "loopback" in
// any letter case.
ByteCounts sum_adapter_counters(const std::vector<AdapterCounters>& adapters);

// The counters of this machine: /proc/net/dev on Linux, the adapter table on
// Windows. Never fails: an unreadable source gives (0, 0), a broken
// /proc/net/dev line the sums before it.
ByteCounts read_interface_bytes();

class NetworkTrafficMonitor {
 public:
  using Clock = std::function<double()>;             // wall-clock seconds since the epoch
  using CounterReader = std::function<ByteCounts()>;

  // Takes the first reading at once, so the totals count from here.
  NetworkTrafficMonitor();
  // Tests drive the clock and the counters by hand.
  NetworkTrafficMonitor(Clock clock, CounterReader reader);

  // Rates over the time since the previous sample, totals since the first.
  void sample();
  ByteCounts read_bytes() const;

  int64_t last_rx = 0;
  int64_t last_tx = 0;
  double last_time = 0.0;  // 0.0: no reading yet
  int64_t base_rx = 0;
  int64_t base_tx = 0;
  double down_kbps = 0.0;   // KiB per second
  double up_kbps = 0.0;
  double total_rx_mb = 0.0;  // MiB since the first reading
  double total_tx_mb = 0.0;

 private:
  Clock clock_;
  CounterReader reader_;
};

}  // namespace q72
