// The tunnel's policy routing in the real routing and firewall tables of the
// test's namespace, with a veth link standing in for the WireGuard device,
// and the teardown taking all of it away again.
#include "q72_root_helper/wireguard/policy_routing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "q72_root_helper/wireguard/teardown_routing.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/sandbox_env.h"

namespace {

using q72::root_helper::install_wireguard_policy_routing;
using q72::root_helper::teardown_wireguard_routing;
using q72::root_helper::CommandLogs;
using q72::root_helper::tunnel_table_routes;
using q72test::iptables_rules;
using q72test::run;
using q72test::run_ok;

// Written the way iptables lists the rule, which includes "-m tcp" even when the rule was added
// without it. The comparisons here are on whole lines, so expected rules have to use the listed
// form.
const char* const MSS = "-A POSTROUTING -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu";

// The expected listing is compared as a whole, so the order counts. Loopback traffic and packets
// marked 0xca6c, which is 51820, the tunnel's mark, return before any rule can overwrite their
// mark. Split entries stand between the fixed networks and the port rules.
std::vector<std::string> mangle_chain(const std::vector<std::string>& splits) {
  std::vector<std::string> rules = {
      "-N Q72_MANGLE",
      "-A Q72_MANGLE -o lo -j RETURN",
      "-A Q72_MANGLE -m mark --mark 0xca6c -j RETURN",
      "-A Q72_MANGLE -d 127.0.0.0/8 -j MARK --set-xmark 0x54/0xffffffff",
      "-A Q72_MANGLE -d 192.168.0.0/16 -j MARK --set-xmark 0x54/0xffffffff",
      "-A Q72_MANGLE -d 10.0.0.0/8 -j MARK --set-xmark 0x54/0xffffffff",
      "-A Q72_MANGLE -d 172.16.0.0/12 -j MARK --set-xmark 0x54/0xffffffff",
      "-A Q72_MANGLE -d 160.79.104.0/23 -j MARK --set-xmark 0x54/0xffffffff",
  };
  for (const auto& s : splits) rules.push_back("-A Q72_MANGLE -d " + s + " -j MARK --set-xmark 0x54/0xffffffff");
  rules.push_back("-A Q72_MANGLE -p tcp -m multiport --dports 25,110,143,465,587,993,995,2525,4190,2095,2096 "
                  "-j MARK --set-xmark 0x54/0xffffffff");
  rules.push_back("-A Q72_MANGLE -p tcp -m multiport --dports 20,21,22,2082,2083,2086,2087,8443 "
                  "-j MARK --set-xmark 0x54/0xffffffff");
  // This has to come last: it copies the mark to the connection only after all rules above had
  // their chance to set it. The pre-routing chain puts it back on later packets of that
  // connection.
  rules.push_back("-A Q72_MANGLE -m mark --mark 0x54 -j CONNMARK --save-mark --nfmask 0xffffffff --ctmask 0xffffffff");
  return rules;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

std::vector<std::string> cmds_of(const CommandLogs& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs) out.push_back(r.cmd);
  return out;
}

std::string tunnel_rules() {
  std::string out;
  // Asking for the three preferences one by one leaves out the system's own rules, so an empty
  // result means that none of the tunnel's rules exist.
  for (const char* pref : {"29980", "29990", "30000"}) out += run_ok({"ip", "-4", "rule", "show", "pref", pref});
  return out;
}

class PolicyRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    // Recorded calls from earlier tests would otherwise be counted in this one.
    q72test::clear_fakebin_calls();
    run_ok({"ip", "link", "add", "q72wg0", "type", "veth", "peer", "name", "q72wg0p"});
    run_ok({"ip", "addr", "add", "10.2.0.2/32", "dev", "q72wg0"});
    run_ok({"ip", "link", "set", "q72wg0p", "up"});
    // The kernel refuses IPv4 routes through a device that is down, so the link has to be up
    // before a test installs anything.
    run_ok({"ip", "link", "set", "q72wg0", "up"});
  }
  void TearDown() override {
    CommandLogs logs;
    // Runs after a failed assertion as well, so rules do not leak into the next test. Where a test
    // has already called the teardown itself, this second call finds nothing left to remove.
    teardown_wireguard_routing(logs);
  }
};

TEST(PolicyRoutingRoutes, TableRoutesFromAllowedIps) {
  struct Case {
    std::vector<std::string> allowed;
    std::vector<std::string> routes;
  };
  const Case cases[] = {
      {{"0.0.0.0/0"}, {"0.0.0.0/0"}},
      {{}, {"0.0.0.0/0"}},
      {{"::/0", "2001:db8::/32", "bogus", "10.0.0.0/33"}, {"0.0.0.0/0"}},
      {{" 10.1.2.3/8 ", "1.2.3.4", "10.0.0.0/8", "::/0", "192.168.7.9/255.255.255.0"},
       {"10.0.0.0/8", "1.2.3.4/32", "10.0.0.0/8", "192.168.7.0/24"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tunnel_table_routes(c.allowed), c.routes) << ::testing::PrintToString(c.allowed);
}

TEST_F(PolicyRouting, FullTunnelInstallsEverythingAndTheTeardownRemovesIt) {
  CommandLogs logs;
  // An entry from before the call shows that the installer appends to the log and does not clear
  // it.
  logs.push_back({"earlier step", 0, "", ""});
  install_wireguard_policy_routing("q72wg0", "10.2.0.2", {"0.0.0.0/0"}, {}, logs);

  // Only the ip commands are logged, not the firewall steps. The route comes first, so the table
  // is filled before a rule sends traffic to it.
  EXPECT_EQ(cmds_of(logs), (std::vector<std::string>{
                               "earlier step",
                               "ip -4 route replace 0.0.0.0/0 dev q72wg0 table 51820",
                               "ip -4 rule add fwmark 0x54 lookup main pref 29980",
                               "ip -4 rule add lookup main suppress_prefixlength 0 pref 29990",
                               "ip -4 rule add not fwmark 51820 lookup 51820 pref 30000",
                           }));
  for (const auto& r : logs) EXPECT_EQ(r.rc, 0) << r.cmd << ": " << r.stderr_text;

  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "default dev q72wg0 scope link \n");
  // Lower preferences are tried first. Packets marked 0x54 use the main table; the others use it
  // too, but with its default route ignored (prefix length 0), so more specific routes still win.
  // What remains goes to table 51820, except packets that carry the tunnel's own mark.
  EXPECT_EQ(tunnel_rules(),
            "29980:\tfrom all fwmark 0x54 lookup main\n"
            "29990:\tfrom all lookup main suppress_prefixlength 0\n"
            "30000:\tnot from all fwmark 0xca6c lookup 51820\n");
  EXPECT_EQ(q72test::read_file("/proc/sys/net/ipv4/conf/all/src_valid_mark"), "1\n");

  EXPECT_EQ(iptables_rules("mangle", "Q72_MANGLE"), mangle_chain({}));
  EXPECT_EQ(iptables_rules("mangle", "OUTPUT").at(1), "-A OUTPUT -j Q72_MANGLE");
  EXPECT_EQ(iptables_rules("mangle", "Q72_MANGLE_PRE"),
            (std::vector<std::string>{"-N Q72_MANGLE_PRE",
                                      "-A Q72_MANGLE_PRE -m connmark --mark 0x54 -j CONNMARK --restore-mark "
                                      "--nfmask 0xffffffff --ctmask 0xffffffff"}));
  EXPECT_EQ(iptables_rules("mangle", "PREROUTING").at(1), "-A PREROUTING -j Q72_MANGLE_PRE");
  // Packets marked 0x54 leave by another link than the tunnel; those that still have the tunnel's
  // address as source are rewritten, as replies to that address would not come back that way.
  EXPECT_EQ(iptables_rules("nat", "Q72_NAT_POST"),
            (std::vector<std::string>{"-N Q72_NAT_POST", "-A Q72_NAT_POST -o lo -j RETURN",
                                      "-A Q72_NAT_POST -o q72wg0 -j RETURN",
                                      "-A Q72_NAT_POST -s 10.2.0.2/32 -m mark --mark 0x54 -j MASQUERADE"}));
  EXPECT_EQ(iptables_rules("nat", "POSTROUTING").at(1), "-A POSTROUTING -j Q72_NAT_POST");
  EXPECT_EQ(count_of(iptables_rules("mangle", "POSTROUTING"), MSS), 1u);
  EXPECT_EQ(q72test::fakebin_calls("resolvectl"),
            (std::vector<std::vector<std::string>>{{"resolvectl", "flush-caches"}}));

  CommandLogs down;
  teardown_wireguard_routing(down);
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "");
  EXPECT_EQ(tunnel_rules(), "");
  // Listing a chain that does not exist makes iptables fail, so a non-zero result proves the
  // removal.
  EXPECT_NE(run({"iptables", "-w", "5", "-t", "mangle", "-S", "Q72_MANGLE"}), 0);
  EXPECT_NE(run({"iptables", "-w", "5", "-t", "mangle", "-S", "Q72_MANGLE_PRE"}), 0);
  EXPECT_NE(run({"iptables", "-w", "5", "-t", "nat", "-S", "Q72_NAT_POST"}), 0);
  EXPECT_EQ(count_of(iptables_rules("mangle", "POSTROUTING"), MSS), 0u);
}

TEST_F(PolicyRouting, SplitEntriesAllowedNetworksAndAnExistingClampRule) {
  // Put in place before the installation, which has to recognise the rule and leave the count at
  // one.
  run_ok({"iptables", "-w", "5", "-t", "mangle", "-A", "POSTROUTING", "-p", "tcp", "--tcp-flags", "SYN,RST", "SYN",
          "-j", "TCPMSS", "--clamp-mss-to-pmtu"});
  CommandLogs logs;
  install_wireguard_policy_routing("q72wg0", "10.2.0.2", {" 10.1.2.3/8 ", "1.2.3.4", "10.0.0.0/8", "::/0", "bogus"},
                                    {"203.0.113.0/24", " 198.51.100.7 ", "2001:db8::/32"}, logs);
  const auto cmds = cmds_of(logs);
  // The repeated network yields a repeated command. That works because "replace" accepts a route
  // that already exists, where "add" would fail; the table ends up with two routes.
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 3),
            (std::vector<std::string>{"ip -4 route replace 10.0.0.0/8 dev q72wg0 table 51820",
                                      "ip -4 route replace 1.2.3.4/32 dev q72wg0 table 51820",
                                      "ip -4 route replace 10.0.0.0/8 dev q72wg0 table 51820"}));
  // Three routes and three rules.
  EXPECT_EQ(logs.size(), 6u);
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}),
            "1.2.3.4 dev q72wg0 scope link \n10.0.0.0/8 dev q72wg0 scope link \n");
  // The IPv6 entry goes to iptables like the others; iptables refuses it and
  // installation goes on.
  EXPECT_EQ(iptables_rules("mangle", "Q72_MANGLE"), mangle_chain({"203.0.113.0/24", "198.51.100.7/32"}));
  EXPECT_EQ(count_of(iptables_rules("mangle", "POSTROUTING"), MSS), 1u);
  EXPECT_NE(tunnel_rules(), "");
}

TEST_F(PolicyRouting, FailingStepsAreRecordedAndNothingStops) {
  // A device that does not exist: every route fails, every later step runs.
  // A second installation over the first doubles the hooks, which the
  // teardown still removes.
  CommandLogs logs;
  install_wireguard_policy_routing("q72none", "10.2.0.2", {"10.0.0.0/8"}, {}, logs);
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_NE(logs[0].rc, 0);
  EXPECT_NE(logs[0].stderr_text, "");
  // The rules do not refer to the device, so they succeed where the route failed.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(logs[i].rc, 0) << logs[i].cmd;
  EXPECT_EQ(iptables_rules("mangle", "Q72_MANGLE").size(), 11u);

  CommandLogs again;
  install_wireguard_policy_routing("q72wg0", "10.2.0.2", {"0.0.0.0/0"}, {}, again);
  EXPECT_EQ(count_of(iptables_rules("mangle", "OUTPUT"), "-A OUTPUT -j Q72_MANGLE"), 2u);
  // The chain is not emptied by a second installation: the creation line stays single while its
  // ten rules are doubled, 1 + 2 * 10 = 21.
  EXPECT_EQ(iptables_rules("mangle", "Q72_MANGLE").size(), 21u);
  EXPECT_NE(again[1].rc, 0);  // the same rule preference twice is refused

  CommandLogs down;
  teardown_wireguard_routing(down);
  // Both hooks have to go, not just the first: iptables refuses to delete a chain that another
  // rule still jumps to.
  EXPECT_EQ(count_of(iptables_rules("mangle", "OUTPUT"), "-A OUTPUT -j Q72_MANGLE"), 0u);
  EXPECT_NE(run({"iptables", "-w", "5", "-t", "mangle", "-S", "Q72_MANGLE"}), 0);
  EXPECT_EQ(tunnel_rules(), "");
}

}  // namespace
