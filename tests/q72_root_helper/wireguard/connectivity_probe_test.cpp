// The connectivity probe. Full tunnel: real TCP connections through a veth
// "tunnel" whose far end, in a second namespace, plays 1.1.1.1 and 9.9.9.9.
// Split tunnel: the handshake counters of a scripted kernel, on a clock that
// only moves when the probe sleeps.
#include "q72_root_helper/wireguard/connectivity_probe.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "tests/q72_root_helper/peer_netns.h"
#include "tests/q72_root_helper/wireguard/fake_netlink.h"
#include "tests/support/sandbox_env.h"

namespace {

using q72::root_helper::probe_tunnel_connectivity;
using q72test::FakeClock;
using q72test::FakeNetlink;
using q72test::run_ok;

bool has_pending_connection(const q72::UniqueFd& listener) {
  pollfd p{listener.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// What every way out of the probe must leave: no temporary rule, the
// table's default route through the device.
void expect_probe_left_only_its_route(const std::string& iface) {
  EXPECT_EQ(run_ok({"ip", "-4", "rule", "show", "pref", "29960"}), "");
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "default dev " + iface + " scope link \n");
}

// A kernel whose peer always shows a handshake: the full-tunnel probe must
// not be swayed by it.
FakeNetlink handshaking_kernel() {
  return FakeNetlink([](std::string_view) {
    return std::vector<std::string>{q72test::wg_device_reply({{1700000000, 1}}), q72test::nl_done_reply()};
  });
}

class FullTunnelProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<q72test::PeerNamespace>("q72wg0", "10.2.0.2/32", "q72wg0p", "1.1.1.1/32");
    peer_->run_in_peer({"ip", "addr", "add", "9.9.9.9/32", "dev", "q72wg0p"});
    peer_->run_in_peer({"ip", "route", "add", "10.2.0.2/32", "dev", "q72wg0p"});
  }
  void TearDown() override {
    q72test::run({"ip", "-4", "route", "flush", "table", "51820"});
    q72test::run({"ip", "-4", "rule", "del", "pref", "29960"});
    peer_.reset();
  }
  bool probe(const std::string& wg_ip = "10.2.0.2") {
    return probe_tunnel_connectivity(netlink_, clock_, 0x1b, "q72wg0", wg_ip, true);
  }

  std::unique_ptr<q72test::PeerNamespace> peer_;
  FakeNetlink netlink_ = handshaking_kernel();
  FakeClock clock_;
};

TEST_F(FullTunnelProbe, FirstTargetAnswersAndTheSecondIsNeverTried) {
  // A rule left at the probe's preference by an interrupted run goes first.
  run_ok({"ip", "-4", "rule", "add", "from", "10.9.9.9", "lookup", "51820", "pref", "29960"});
  const auto one = peer_->tcp_listener("1.1.1.1", 443);
  const auto nine = peer_->tcp_listener("9.9.9.9", 443);
  EXPECT_TRUE(probe());
  EXPECT_TRUE(has_pending_connection(one));
  EXPECT_FALSE(has_pending_connection(nine));
  EXPECT_TRUE(netlink_.exchanges().empty());
  expect_probe_left_only_its_route("q72wg0");
}

TEST_F(FullTunnelProbe, SilentFirstTargetFallsToTheSecond) {
  peer_->run_in_peer({"iptables", "-A", "INPUT", "-d", "1.1.1.1", "-j", "DROP"});
  const auto nine = peer_->tcp_listener("9.9.9.9", 443);
  EXPECT_TRUE(probe());
  EXPECT_TRUE(has_pending_connection(nine));
  expect_probe_left_only_its_route("q72wg0");
}

TEST_F(FullTunnelProbe, RefusedTargetsOrAnAddressNotOnTheDeviceFail) {
  EXPECT_FALSE(probe());  // nothing listens: both refuse, whatever the handshake says
  EXPECT_TRUE(netlink_.exchanges().empty());
  expect_probe_left_only_its_route("q72wg0");

  const auto one = peer_->tcp_listener("1.1.1.1", 443);
  EXPECT_FALSE(probe("10.2.0.99"));  // the bind fails for both targets
  EXPECT_FALSE(has_pending_connection(one));
  expect_probe_left_only_its_route("q72wg0");
}

class SplitTunnelProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ok({"ip", "link", "add", "q72wg0", "type", "veth", "peer", "name", "q72wg0p"});
    run_ok({"ip", "link", "set", "q72wg0p", "up"});
    run_ok({"ip", "link", "set", "q72wg0", "up"});
  }
  void TearDown() override {
    q72test::run({"ip", "-4", "rule", "del", "pref", "29960"});
    q72test::run({"ip", "link", "del", "q72wg0"});
  }
};

TEST_F(SplitTunnelProbe, HandshakeCountersDecideWithinTheWindow) {
  struct Case {
    const char* what;
    int64_t hs;
    uint64_t rx;
    bool expected;
    size_t queries;
    int sleeps;
  };
  const Case cases[] = {
      {"handshake already there", 1700000000, 0, true, 1, 0},
      {"received bytes only", 0, 42, true, 1, 0},
      // 0, 0.25 … 2.0 s: nine queries before the 2.2 s window closes.
      {"nothing", 0, 0, false, 9, 9},
  };
  for (const auto& c : cases) {
    FakeNetlink nl([&](std::string_view) {
      return std::vector<std::string>{q72test::wg_device_reply({{c.hs, c.rx}}), q72test::nl_done_reply()};
    });
    FakeClock clock;
    EXPECT_EQ(probe_tunnel_connectivity(nl, clock, 0x1b, "q72wg0", "10.2.0.2", false), c.expected) << c.what;
    EXPECT_EQ(nl.exchanges().size(), c.queries) << c.what;
    EXPECT_EQ(clock.sleeps, c.sleeps) << c.what;
    expect_probe_left_only_its_route("q72wg0");
  }
}

TEST_F(SplitTunnelProbe, AnErrorInsideStillRemovesTheRule) {
  FakeNetlink nl;
  FakeClock clock;
  // A name that is not ASCII cannot be sent: the probe fails after its rule
  // went in, and the rule goes again.
  EXPECT_THROW(probe_tunnel_connectivity(nl, clock, 0x1b, "q72wğ", "10.2.0.2", false), std::invalid_argument);
  EXPECT_EQ(run_ok({"ip", "-4", "rule", "show", "pref", "29960"}), "");
  EXPECT_THROW(probe_tunnel_connectivity(nl, clock, 0x1b, "q72wğ", "10.2.0.2", true), std::invalid_argument);
  EXPECT_EQ(run_ok({"ip", "-4", "rule", "show", "pref", "29960"}), "");
}

}  // namespace
