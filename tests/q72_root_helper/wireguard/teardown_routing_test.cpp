// The tunnel teardown against the real routing and firewall tables of the
// test's namespace.
#include <gtest/gtest.h>

#include <algorithm>

#include "q72_root_helper/wireguard/teardown_routing.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/sandbox_env.h"

namespace {

using q72::root_helper::teardown_wireguard_routing;
using q72::root_helper::CommandLogs;
using q72test::iptables_rules;
using q72test::run;
using q72test::run_ok;

size_t jumps_to(const std::string& table, const std::string& parent, const std::string& chain) {
  const auto rules = iptables_rules(table, parent);
  return static_cast<size_t>(std::count(rules.begin(), rules.end(), "-A " + parent + " -j " + chain));
}

TEST(TunnelTeardown, NothingInstalledLeavesOnlyTheInterfaceRecord) {
  for (int round = 0; round < 2; ++round) {
    CommandLogs logs;
    teardown_wireguard_routing(logs, "q72wgx");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].cmd, "ip link del dev q72wgx");
    EXPECT_NE(logs[0].rc, 0);
    EXPECT_EQ(logs[0].stdout_text, "");
    EXPECT_NE(logs[0].stderr_text.find("q72wgx"), std::string::npos) << logs[0].stderr_text;
  }
}

TEST(TunnelTeardown, RemovesUpToItsLimitsAndTheDefaultInterface) {
  run_ok({"ip", "link", "add", "q72wg0", "type", "veth", "peer", "name", "q72wg0p"});
  run_ok({"ip", "link", "set", "q72wg0", "up"});
  for (int i = 1; i <= 11; ++i)
    run_ok({"ip", "-4", "rule", "add", "pref", "29960", "from", "10.9.1." + std::to_string(i), "lookup", "51820"});
  run_ok({"ip", "-4", "rule", "add", "lookup", "main", "suppress_prefixlength", "0", "pref", "29990"});
  run_ok({"ip", "-4", "route", "add", "10.9.0.0/24", "dev", "q72wg0", "table", "51820"});
  run_ok({"iptables", "-w", "5", "-t", "mangle", "-N", "Q72_MANGLE"});
  for (int i = 0; i < 6; ++i) run_ok({"iptables", "-w", "5", "-t", "mangle", "-A", "OUTPUT", "-j", "Q72_MANGLE"});
  run_ok({"iptables", "-w", "5", "-t", "nat", "-N", "Q72_NAT_POST"});
  run_ok({"iptables", "-w", "5", "-t", "nat", "-A", "Q72_NAT_POST", "-j", "RETURN"});
  run_ok({"iptables", "-w", "5", "-t", "nat", "-A", "POSTROUTING", "-j", "Q72_NAT_POST"});
  for (int i = 0; i < 2; ++i)
    run_ok({"iptables", "-w", "5", "-t", "mangle", "-A", "POSTROUTING", "-p", "tcp", "--tcp-flags", "SYN,RST", "SYN",
            "-j", "TCPMSS", "--clamp-mss-to-pmtu"});

  CommandLogs logs;
  teardown_wireguard_routing(logs);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].cmd, "ip link del dev q72wg0");
  EXPECT_EQ(logs[0].rc, 0);
  EXPECT_NE(run({"ip", "link", "show", "q72wg0"}), 0);

  // Ten deletes per preference: the eleventh rule stays.
  const std::string left = run_ok({"ip", "-4", "rule", "show", "pref", "29960"});
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 1) << left;
  EXPECT_EQ(run_ok({"ip", "-4", "rule", "show", "pref", "29990"}), "");
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "");
  // Five unhooks: the sixth jump stays and keeps the flushed chain alive.
  EXPECT_EQ(jumps_to("mangle", "OUTPUT", "Q72_MANGLE"), 1u);
  EXPECT_EQ(iptables_rules("mangle", "Q72_MANGLE"), (std::vector<std::string>{"-N Q72_MANGLE"}));
  EXPECT_EQ(jumps_to("nat", "POSTROUTING", "Q72_NAT_POST"), 0u);
  EXPECT_NE(run({"iptables", "-w", "5", "-t", "nat", "-S", "Q72_NAT_POST"}), 0);
  // One clamp rule goes per teardown.
  const auto post = iptables_rules("mangle", "POSTROUTING");
  EXPECT_EQ(std::count_if(post.begin(), post.end(), [](const std::string& r) { return r.find("TCPMSS") != r.npos; }), 1);
  run({"ip", "-4", "rule", "del", "pref", "29960"});
}

// Another tunnel (wg-quick picks table 51820 and mark 51820 too) keeps every
// rule and route of its own, also at our preferences.
TEST(TunnelTeardown, LeavesOtherProgramsRulesAndRoutes) {
  run_ok({"ip", "link", "add", "wguser", "type", "veth", "peer", "name", "wguserp"});
  run_ok({"ip", "link", "set", "wguser", "up"});
  run_ok({"ip", "link", "add", "q72wg0", "type", "veth", "peer", "name", "q72wg0p"});
  run_ok({"ip", "link", "set", "q72wg0", "up"});
  run_ok({"ip", "-4", "route", "add", "default", "dev", "wguser", "table", "51820"});
  run_ok({"ip", "-4", "route", "add", "blackhole", "10.9.0.0/24", "table", "51820"});
  run_ok({"ip", "-4", "route", "add", "10.8.0.0/24", "dev", "q72wg0", "table", "51820"});
  // wg-quick's own pair, then foreign rules at the preferences we use.
  run_ok({"ip", "-4", "rule", "add", "not", "fwmark", "51820", "lookup", "51820"});
  run_ok({"ip", "-4", "rule", "add", "lookup", "main", "suppress_prefixlength", "0"});
  run_ok({"ip", "-4", "rule", "add", "fwmark", "0x99", "lookup", "main", "pref", "29980"});
  run_ok({"ip", "-4", "rule", "add", "lookup", "51821", "pref", "29990"});
  run_ok({"ip", "-4", "rule", "add", "from", "10.7.0.2", "lookup", "51821", "pref", "29960"});
  run_ok({"ip", "-4", "rule", "add", "fwmark", "0x54", "lookup", "main", "pref", "29980"});  // ours
  const std::string rules_before = run_ok({"ip", "-4", "rule", "show"});

  CommandLogs logs;
  teardown_wireguard_routing(logs);
  EXPECT_EQ(logs.at(0).rc, 0);
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "default dev wguser scope link linkdown \nblackhole 10.9.0.0/24 \n");
  std::string expected = rules_before;
  const std::string ours = "29980:\tfrom all fwmark 0x54 lookup main\n";
  ASSERT_NE(expected.find(ours), std::string::npos) << expected;
  expected.erase(expected.find(ours), ours.size());
  EXPECT_EQ(run_ok({"ip", "-4", "rule", "show"}), expected);
  run({"ip", "link", "del", "wguser"});
}

}  // namespace
