#include "q72_root_helper/base/ipv6_guard.h"

#include "common/text_util.h"
#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/run_cmd.h"

namespace q72::root_helper {
namespace {

using Args = std::vector<std::string>;

constexpr int MAX_HOOK_DELETES = 5;

Args ip6t(std::initializer_list<std::string> rest) {
  Args cmd = {"ip6tables", "-w", "5"};
  cmd.insert(cmd.end(), rest.begin(), rest.end());
  return cmd;
}

bool hook_listed(const std::string& output_rules) {
  const std::string hook = std::string("-A OUTPUT -j ") + IPV6_GUARD_CHAIN;
  for (const auto& line : split_lines(output_rules))
    if (trim(line) == hook) return true;
  return false;
}

// The guard's chain, as the argument lists that fill it, in order.
std::vector<Args> ipv6_guard_rules() {
  std::vector<Args> rules = {
      {"-o", "lo", "-j", "ACCEPT"},
      {"-d", "fe80::/10", "-j", "ACCEPT"},
      // Neighbour and router discovery, DHCPv6 and MLD talk to link-scope
      // multicast groups; without them even link-local peers go unreachable.
      {"-d", "ff02::/16", "-j", "ACCEPT"},
      // The tunnel's own encrypted packets, for a peer reached over IPv6.
      {"-m", "mark", "--mark", WG_TABLE_ID, "-j", "ACCEPT"},
      {"-j", "REJECT"},
  };
  for (auto& r : rules) r.insert(r.begin(), {"ip6tables", "-w", "5", "-A", IPV6_GUARD_CHAIN});
  return rules;
}

bool killswitch_in_force() { return run_cmd({"iptables", "-w", "5", "-C", "OUTPUT", "-j", KILLSWITCH_CHAIN}).rc == 0; }

bool full_tunnel_in_force() {
  const CmdResult r = run_cmd({"ip", "-4", "route", "show", "table", WG_TABLE_ID, "0.0.0.0/0"});
  if (r.rc != 0) return false;
  const auto words = split_whitespace(r.out);
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "dev" && words[i + 1] == WG_IFACE) return true;
  return false;
}

Ipv6Guard install_ipv6_guard(CommandLogs& logs) {
  const Args probe = ip6t({"-S", "OUTPUT"});
  const CmdResult support = run_cmd(probe);
  if (support.rc != 0) {
    logs.push_back({join(probe, " "), support.rc, "IPv6 korunmuyor: bu sistemde ip6tables kullanılamıyor.", support.err});
    return Ipv6Guard::Unsupported;
  }
  // The hook goes in only after the whole chain stands, so a hooked chain is
  // a complete one: rebuilding it would open a gap for nothing.
  if (hook_listed(support.out)) {
    logs.push_back({join(probe, " "), 0, "IPv6 sızıntı koruması zaten etkin.", ""});
    return Ipv6Guard::InForce;
  }
  // An unhooked chain can only be a leftover of a run that was cut short.
  run_cmd(ip6t({"-F", IPV6_GUARD_CHAIN}));
  run_cmd(ip6t({"-X", IPV6_GUARD_CHAIN}));

  if (run_recorded(ip6t({"-N", IPV6_GUARD_CHAIN}), logs).rc != 0) return Ipv6Guard::Failed;
  bool ok = true;
  for (const auto& rule : ipv6_guard_rules()) {
    if (run_recorded(rule, logs).rc != 0) {
      ok = false;
      break;
    }
  }
  if (ok && run_recorded(ip6t({"-I", "OUTPUT", "1", "-j", IPV6_GUARD_CHAIN}), logs).rc == 0) return Ipv6Guard::InForce;
  run_recorded(ip6t({"-F", IPV6_GUARD_CHAIN}), logs);
  run_recorded(ip6t({"-X", IPV6_GUARD_CHAIN}), logs);
  return Ipv6Guard::Failed;
}

}  // namespace

Ipv6Guard sync_ipv6_guard(CommandLogs& logs) {
  if (killswitch_in_force() || full_tunnel_in_force()) return install_ipv6_guard(logs);
  return remove_ipv6_guard(logs) ? Ipv6Guard::NotNeeded : Ipv6Guard::Failed;
}

bool remove_ipv6_guard(CommandLogs& logs) {
  // Without the chain (or without ip6tables) there is nothing to take away.
  if (run_cmd(ip6t({"-S", IPV6_GUARD_CHAIN})).rc != 0) return true;
  const Args unhook = ip6t({"-D", "OUTPUT", "-j", IPV6_GUARD_CHAIN});
  for (int i = 0; i < MAX_HOOK_DELETES; ++i) {
    const CmdResult r = run_cmd(unhook);
    if (r.rc != 0) break;
    logs.push_back({join(unhook, " "), r.rc, r.out, r.err});
  }
  run_recorded(ip6t({"-F", IPV6_GUARD_CHAIN}), logs);
  return run_recorded(ip6t({"-X", IPV6_GUARD_CHAIN}), logs).rc == 0;
}

}  // namespace q72::root_helper
