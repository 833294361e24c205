/*
 * Checks how interface byte counts are summed and how a monitor turns them into rates and totals.
 * The parsing tests pass fixed text or adapter lists to free functions that return a received and
 * sent pair. The monitor tests supply both clock and byte reader as lambdas, so a test decides how
 * much time passes and what is read. The monitor measures totals from its first reading and rates
 * from its latest one, so the order of steps matters.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/monitor/traffic_monitor.h"

namespace {

using q72::ByteCounts;
using q72::NetworkTrafficMonitor;

// Two lines long because the parser drops exactly two before it looks for interfaces.
constexpr const char* HEADER =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n";

TEST(ProcNetDev, SumsCountedInterfacesAndStopsAtABadNumber) {
  struct Case {
    const char* what;
    std::string body;
    ByteCounts want;
  };
  // The first number after the colon is bytes received, the ninth bytes sent: 1000 + 30 = 1030 and
  // 200 + 7 = 207 in the first case. A line with eight numbers has no ninth and adds nothing. When
  // the ninth is x, the 5 received is already in (10 + 5 = 15) as the scan ends, so eth2 is not
  // reached.
  const std::vector<Case> cases = {
      {"two interfaces",
       "  eth0: 1000 5 0 0 0 0 0 0 200 3 0 0 0 0 0 0\n"
       "q72wg0: 30 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n",
       {1030, 207}},
      {"exact names left out, look-alikes counted",
       "    lo: 999 1 0 0 0 0 0 0 999 1 0 0 0 0 0 0\n"
       "docker0: 999 1 0 0 0 0 0 0 999 1 0 0 0 0 0 0\n"
       "lxcbr0: 999 1 0 0 0 0 0 0 999 1 0 0 0 0 0 0\n"
       "  lo2: 1 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n"
       "docker1: 10 1 0 0 0 0 0 0 20 1 0 0 0 0 0 0\n"
       "    LO: 100 1 0 0 0 0 0 0 200 1 0 0 0 0 0 0\n",
       {111, 222}},
      {"number glued to the colon",
       "  eth0:123 5 0 0 0 0 0 0 77 3 0 0 0 0 0 0\n", {123, 77}},
      {"short and colon-less lines skipped, scan goes on",
       "garbage line without colon\n"
       "  eth1: 5 5 5 5 5 5 5 5\n"
       "  eth0: 10 0 0 0 0 0 0 0 20 0 0 0 0 0 0 0\n",
       {10, 20}},
      {"bad transmit field keeps that line's received bytes",
       "  eth0: 10 0 0 0 0 0 0 0 20 0 0 0 0 0 0 0\n"
       "  eth1: 5 0 0 0 0 0 0 0 x 0 0 0 0 0 0 0\n"
       "  eth2: 1000 0 0 0 0 0 0 0 1000 0 0 0 0 0 0 0\n",
       {15, 20}},
      {"bad received field ends the scan before that line",
       "  eth0: 10 0 0 0 0 0 0 0 20 0 0 0 0 0 0 0\n"
       "  eth1: 1.5 0 0 0 0 0 0 0 9 0 0 0 0 0 0 0\n"
       "  eth2: 1000 0 0 0 0 0 0 0 1000 0 0 0 0 0 0 0\n",
       {10, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(q72::sum_proc_net_dev(HEADER + c.body), c.want);
  }
  // The two first lines go by position, whatever they hold.
  EXPECT_EQ(q72::sum_proc_net_dev("eth0: 1 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
                                  "eth0: 1 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"),
            ByteCounts(0, 0));
  EXPECT_EQ(q72::sum_proc_net_dev(""), ByteCounts(0, 0));
}

TEST(ProcNetDev, TheRealFileParses) {
  // Whatever this machine has, reading never fails and never goes negative.
  const auto [rx, tx] = q72::read_interface_bytes();
  EXPECT_GE(rx, 0);
  EXPECT_GE(tx, 0);
}

// The word may stand anywhere in the name. What remains is 100 + 1 + 3 = 104 and 10 + 2 + 4 = 16.
TEST(AdapterCounters, LoopbackInAnyCaseIsLeftOut) {
  const std::vector<q72::AdapterCounters> adapters = {
      {"Ethernet", 100, 10},
      {"Loopback Pseudo-Interface 1", 5000, 5000},
      {"Software LOOPBACK Interface", 5000, 5000},
      {"Wi-Fi", 1, 2},
      {"q72wg0", 3, 4},
  };
  EXPECT_EQ(q72::sum_adapter_counters(adapters), ByteCounts(104, 16));
}

// A monitor on a hand-driven clock and counter.
struct Rig {
  // The monitor's lambdas copy these pointers, not the values, so a later write shows in the next
  // reading. Both must stay declared before monitor, whose initialiser uses them.
  std::shared_ptr<double> now = std::make_shared<double>(1000.0);
  std::shared_ptr<ByteCounts> bytes = std::make_shared<ByteCounts>(5000, 7000);
  NetworkTrafficMonitor monitor{[t = now] { return *t; }, [b = bytes] { return *b; }};
  // Takes new absolute counts, not increments, and sets them before sample reads them.
  void step(double dt, int64_t rx, int64_t tx) {
    *now += dt;
    *bytes = {rx, tx};
    monitor.sample();
  }
};

TEST(TrafficMonitor, NewMonitorHoldsItsFirstReadingAndShowsZero) {
  Rig r;
  EXPECT_EQ(r.monitor.base_rx, 5000);
  EXPECT_EQ(r.monitor.last_rx, 5000);
  EXPECT_EQ(r.monitor.base_tx, 7000);
  EXPECT_EQ(r.monitor.last_tx, 7000);
  EXPECT_DOUBLE_EQ(r.monitor.last_time, 1000.0);
  EXPECT_DOUBLE_EQ(r.monitor.down_kbps, 0.0);
  EXPECT_DOUBLE_EQ(r.monitor.up_kbps, 0.0);
  EXPECT_DOUBLE_EQ(r.monitor.total_rx_mb, 0.0);
  EXPECT_DOUBLE_EQ(r.monitor.total_tx_mb, 0.0);
}

TEST(TrafficMonitor, RatesAndTotalsOverSteps) {
  // Rates are KiB per second, totals MiB since the first reading. Row one: 1048576 / 1024 / 2 s =
  // 512. Row two: 1 KiB over the 0.1 s minimum = 10. Row five follows a reading of 0, so its rate
  // is 6024 / 1024, while its total still counts from 5000 and gives 1024 bytes.
  struct Step {
    const char* what;
    double dt;
    int64_t rx, tx;
    double down, up, total_rx, total_tx;
  };
  // Each row continues from the one before.
  const std::vector<Step> steps = {
      {"1 MiB down in 2 s", 2.0, 5000 + 1048576, 7000 + 2048, 512.0, 1.0, 1.0, 2048.0 / 1048576},
      {"0.05 s later counts as 0.1 s", 0.05, 5000 + 1048576 + 1024, 7000 + 2048, 10.0, 0.0, (1048576 + 1024) / 1048576.0,
       2048.0 / 1048576},
      {"clock set back counts as 0.1 s", -30.0, 5000 + 1048576 + 2048, 7000 + 2048 + 512, 10.0, 5.0,
       (1048576 + 2048) / 1048576.0, 2560.0 / 1048576},
      {"a failed reading: no negative rate, no negative total", 1.0, 0, 0, 0.0, 0.0, 0.0, 0.0},
      {"next good reading measures against the low one", 1.0, 5000 + 1024, 7000, (5000 + 1024) / 1024.0,
       7000 / 1024.0, 1024.0 / 1048576, 0.0},
  };
  Rig r;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    r.step(s.dt, s.rx, s.tx);
    EXPECT_DOUBLE_EQ(r.monitor.down_kbps, s.down);
    EXPECT_DOUBLE_EQ(r.monitor.up_kbps, s.up);
    EXPECT_DOUBLE_EQ(r.monitor.total_rx_mb, s.total_rx);
    EXPECT_DOUBLE_EQ(r.monitor.total_tx_mb, s.total_tx);
    EXPECT_EQ(r.monitor.base_rx, 5000) << "the first reading never moves";
    EXPECT_EQ(r.monitor.last_rx, s.rx);
  }
}

TEST(TrafficMonitor, AReaderThatThrowsReadsAsNothing) {
  // The throw already happens during construction, which must survive it and take 0 as the base.
  // The clock stands still too, so the sample also covers an elapsed time of zero.
  NetworkTrafficMonitor m{[] { return 1.0; }, []() -> ByteCounts { throw std::runtime_error("gone"); }};
  EXPECT_EQ(m.base_rx, 0);
  m.sample();
  EXPECT_DOUBLE_EQ(m.down_kbps, 0.0);
}

}  // namespace
