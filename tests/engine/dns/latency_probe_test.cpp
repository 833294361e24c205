// The upstream latency probe against listeners on the DNS profiles'
// addresses inside the sandbox, with real firewall rules for silent ones.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "common/unique_fd.h"
#include "engine/dns/latency_probe.h"
#include "tests/support/service_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using Clock = std::chrono::steady_clock;

// A TCP listener on ip:443; connections complete in its backlog.
q72::UniqueFd listen_on_443(const std::string& ip) {
  add_lo_address(ip);
  q72::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(443);
  ::inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd.get(), 64) != 0) {
    ADD_FAILURE() << "cannot listen on " << ip << ":443";
  }
  return fd;
}

// SYNs to ip:443 vanish, so a connection attempt can only time out.
class SilentAddress {
 public:
  explicit SilentAddress(std::string ip) : ip_(std::move(ip)) {
    add_lo_address(ip_);
    run_ok({"iptables", "-w", "5", "-A", "OUTPUT", "-d", ip_, "-p", "tcp", "--dport", "443", "-j", "DROP"});
  }
  ~SilentAddress() { run({"iptables", "-w", "5", "-D", "OUTPUT", "-d", ip_, "-p", "tcp", "--dport", "443", "-j", "DROP"}); }

 private:
  std::string ip_;
};

// Loopback connects take some microseconds, which round to 0.0 ms. A token
// bucket of 100 bytes at 8 kbit/s on lo makes every handshake wait for its
// tokens (tens of milliseconds), so a measured time is clearly positive.
class SlowLoopback {
 public:
  SlowLoopback() { run_ok({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "8kbit", "burst", "100", "latency", "2s"}); }
  ~SlowLoopback() { run({"tc", "qdisc", "del", "dev", "lo", "root"}); }
};

bool is_whole_tenths(double v) { return std::fabs(v * 10.0 - std::round(v * 10.0)) < 1e-9; }

class LatencyProbeTest : public ServiceFixture {
 protected:
  // Runs the probe, returning its result; *seconds gets how long it took.
  static double probe(q72::Q72AdBlockService& svc, double* seconds) {
    const auto t0 = Clock::now();
    const double v = svc.measure_upstream_dns_latency();
    *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return v;
  }
};

TEST_F(LatencyProbeTest, StoresTheBetterConnectTimeOfTheProfilesTwoAddresses) {
  struct Case {
    const char* what;
    const char* profile;  // set after start, so the store does not mend it
    std::vector<std::string> listening, silent;
    double min_seconds, max_seconds;
  } cases[] = {
      {"both addresses answer", "CLOUDFLARE_QUAD9_FAILOVER", {"1.1.1.1", "9.9.9.9"}, {}, 0.0, 1.0},
      // 1.1.1.3 has no listener: refused at once, it contributes nothing.
      {"only the second address answers", "CLOUDFLARE_FAMILY", {"1.0.0.3"}, {}, 0.0, 1.0},
      {"unknown key probes the fallback profile, whose first is silent", "NO_SUCH_PROFILE", {"9.9.9.9"},
       {"1.1.1.1"}, 1.1, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<q72::UniqueFd> listeners;
    for (const auto& ip : c.listening) listeners.push_back(listen_on_443(ip));
    std::vector<std::unique_ptr<SilentAddress>> silent;
    for (const auto& ip : c.silent) silent.push_back(std::make_unique<SilentAddress>(ip));
    add_lo_address("1.1.1.3");
    auto svc = make_service(q72::Platform::Linux, R"({"enabled": false})");
    owners(*svc).config().set("dns_profile", c.profile);

    SlowLoopback slow;
    double seconds = 0;
    const double v = probe(*svc, &seconds);
    EXPECT_GT(v, 0.0);
    EXPECT_LT(v, 999.0);
    EXPECT_TRUE(is_whole_tenths(v)) << v;
    EXPECT_EQ(owners(*svc).resolver().last_latency_ms(), v);
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_LT(seconds, c.max_seconds);
  }
}

TEST_F(LatencyProbeTest, NothingReachableKeepsTheOldValue) {
  auto svc = make_service(q72::Platform::Linux, R"({"enabled": false})");
  owners(*svc).config().set("dns_profile", "CLOUDFLARE_QUAD9_FAILOVER");
  double seconds = 0;
  // Right after start, with both addresses refusing: the start value.
  add_lo_address("1.1.1.1");
  add_lo_address("9.9.9.9");
  EXPECT_EQ(probe(*svc, &seconds), 0.0);

  // Both silent: two full time-outs, one after the other, then the value an
  // earlier measurement left.
  owners(*svc).resolver().set_last_latency_ms(42.5);
  SilentAddress first("1.1.1.1"), second("9.9.9.9");
  EXPECT_EQ(probe(*svc, &seconds), 42.5);
  EXPECT_EQ(owners(*svc).resolver().last_latency_ms(), 42.5);
  EXPECT_GE(seconds, 2.3);
  EXPECT_LT(seconds, 3.5);
}

TEST(LatencyRounding, NearestTenthOfTheExactValueTiesToEven) {
  struct Case {
    double in, out;
  } cases[] = {
      {0.25, 0.2},   // exactly halfway: even digit
      {0.75, 0.8},   // exactly halfway: even digit
      {0.35, 0.3},   // stored just below 0.35
      {0.05, 0.1},   // stored just above 0.05
      {12.34, 12.3}, {12.36, 12.4}, {998.96, 999.0}, {0.04, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(q72::round_to_tenth(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace q72test
