/*
 * Steers IPv4 traffic into the tunnel by combining a routing table, packet marks and policy rules.
 * Firewall chains put BYPASS_MARK on traffic that must stay outside, and the rules added at the
 * end read that mark to choose between the main table and the tunnel's own. Routes and chains are
 * put in place before the rules, so traffic is diverted only once both have been set up. The steps
 * run on whatever their outcome; the route and rule commands are recorded in the logs.
 */
#include "q72_root_helper/wireguard/policy_routing.h"

#include "common/ip_literal.h"
#include "common/text_util.h"
#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/run_cmd.h"

namespace q72::root_helper {
namespace {

using Args = std::vector<std::string>;

// Destinations that never enter the tunnel: loopback, the private ranges and
// one public range that must stay reachable directly.
const char* const BYPASS_NETWORKS[] = {"127.0.0.0/8", "192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12",
                                       "160.79.104.0/23"};

Args with_prefix(const Args& prefix, const Args& rest) {
  Args out = prefix;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<Args> mangle_rules(const std::vector<std::string>& split_ips) {
  const Args set_bypass = {"-j", "MARK", "--set-mark", BYPASS_MARK};
  // Order matters: the two RETURN rules come first, so loopback and the device's own packets leave
  // the chain before a mark can be set. MARK does not end the walk, so a bypassed packet still
  // reaches the CONNMARK rule at the end.
  std::vector<Args> rules = {
      {"-o", "lo", "-j", "RETURN"},
      // The device's own encrypted packets carry the table's number as mark.
      {"-m", "mark", "--mark", WG_TABLE_ID, "-j", "RETURN"},
  };
  for (const char* net : BYPASS_NETWORKS) rules.push_back(with_prefix({"-d", net}, set_bypass));
  for (const auto& raw : split_ips) {
    const std::string entry = trim(raw);
    // A blank entry would give -d an empty argument, so it is skipped.
    if (!entry.empty()) rules.push_back(with_prefix({"-d", entry}, set_bypass));
  }
  rules.push_back(with_prefix({"-p", "tcp", "-m", "multiport", "--dports", MAIL_TCP_PORTS}, set_bypass));
  rules.push_back(with_prefix({"-p", "tcp", "-m", "multiport", "--dports", ESSENTIAL_TCP_PORTS}, set_bypass));
  // Must follow all marking rules: it copies the packet's mark to its connection, from where
  // Q72_MANGLE_PRE restores it on incoming packets.
  rules.push_back({"-m", "mark", "--mark", BYPASS_MARK, "-j", "CONNMARK", "--save-mark"});
  // With -w 5, iptables waits up to five seconds for its lock when another program holds it.
  for (auto& r : rules) r.insert(r.begin(), {"iptables", "-w", "5", "-t", "mangle", "-A", "Q72_MANGLE"});
  return rules;
}

// The check and the append share this one text, so -C looks for exactly the rule that -A adds.
Args mss_clamp(const char* op) {
  return {"iptables", "-w", "5", "-t", "mangle", op, "POSTROUTING", "-p", "tcp", "--tcp-flags",
          "SYN,RST", "SYN", "-j", "TCPMSS", "--clamp-mss-to-pmtu"};
}

}  // namespace

std::vector<std::string> tunnel_table_routes(const std::vector<std::string>& allowed_ips) {
  std::vector<std::string> out;
  for (const auto& entry : allowed_ips) {
    const auto net = parse_ip_network(trim_view(entry));
    if (net && net->address.is_v4()) out.push_back(ipv4_network_text(*net));
  }
  if (out.empty()) out.push_back("0.0.0.0/0");
  return out;
}

void install_wireguard_policy_routing(const std::string& iface, const std::string& wg_ip,
                                       const std::vector<std::string>& allowed_ips,
                                       const std::vector<std::string>& split_ips, CommandLogs& logs) {
  // Makes the kernel's reverse path check take the packet's mark into account; without it, strict
  // filtering can drop replies arriving through the tunnel.
  run_cmd({"sysctl", "-w", "net.ipv4.conf.all.src_valid_mark=1"});
  run_cmd({"ip", "-4", "route", "flush", "table", WG_TABLE_ID, "dev", iface});
  // Using replace instead of add lets a network listed twice pass without an error.
  for (const auto& net : tunnel_table_routes(allowed_ips))
    run_recorded({"ip", "-4", "route", "replace", net, "dev", iface, "table", WG_TABLE_ID}, logs);

  run_cmd({"iptables", "-w", "5", "-t", "mangle", "-N", "Q72_MANGLE"});
  for (const auto& rule : mangle_rules(split_ips)) run_cmd(rule);
  // The jump is inserted only after the chain is filled, so no packet runs through a half-built
  // list.
  run_cmd({"iptables", "-w", "5", "-t", "mangle", "-I", "OUTPUT", "1", "-j", "Q72_MANGLE"});

  run_cmd({"iptables", "-w", "5", "-t", "mangle", "-N", "Q72_MANGLE_PRE"});
  run_cmd({"iptables", "-w", "5", "-t", "mangle", "-A", "Q72_MANGLE_PRE", "-m", "connmark", "--mark", BYPASS_MARK,
           "-j", "CONNMARK", "--restore-mark"});
  run_cmd({"iptables", "-w", "5", "-t", "mangle", "-I", "PREROUTING", "1", "-j", "Q72_MANGLE_PRE"});

  // Bypass traffic that still left with the tunnel's address as source gets
  // the real link's address, except on loopback and the tunnel itself.
  const Args nat = {"iptables", "-w", "5", "-t", "nat", "-A", "Q72_NAT_POST"};
  const std::string source = wg_ip + "/32";
  run_cmd({"iptables", "-w", "5", "-t", "nat", "-N", "Q72_NAT_POST"});
  run_cmd(with_prefix(nat, {"-o", "lo", "-j", "RETURN"}));
  run_cmd(with_prefix(nat, {"-o", iface, "-j", "RETURN"}));
  run_cmd(with_prefix(nat, {"-s", source, "-m", "mark", "--mark", BYPASS_MARK, "-j", "MASQUERADE"}));
  run_cmd({"iptables", "-w", "5", "-t", "nat", "-I", "POSTROUTING", "1", "-j", "Q72_NAT_POST"});

  // -C fails when the rule is absent, so repeated installs don't stack clamps; the teardown
  // deletes just one.
  if (run_cmd(mss_clamp("-C")).rc != 0) run_cmd(mss_clamp("-A"));

  // Lower preferences are tried first. Marked bypass traffic takes the main table at 29980. At
  // 29990 the main table serves the rest, but its default route is ignored: a host on a local /24
  // is reached directly, a public address falls through. At 30000 whatever lacks the device's mark
  // goes to the tunnel's table; the device's own packets pass on to the ordinary rules, which
  // avoids a loop.
  run_recorded({"ip", "-4", "rule", "add", "fwmark", BYPASS_MARK, "lookup", "main", "pref", "29980"}, logs);
  run_recorded({"ip", "-4", "rule", "add", "lookup", "main", "suppress_prefixlength", "0", "pref", "29990"}, logs);
  run_recorded({"ip", "-4", "rule", "add", "not", "fwmark", WG_TABLE_ID, "lookup", WG_TABLE_ID, "pref", "30000"},
                 logs);
  run_cmd({"resolvectl", "flush-caches"});
}

}  // namespace q72::root_helper
