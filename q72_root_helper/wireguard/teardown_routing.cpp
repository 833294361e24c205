#include "q72_root_helper/wireguard/teardown_routing.h"

#include <vector>

#include "q72_root_helper/cli/run_cmd.h"

namespace q72::root_helper {
namespace {

// Every preference a tunnel policy rule may sit at.
const char* const RULE_PREFS[] = {"29960", "29970", "29980", "29990", "30000"};
constexpr int MAX_RULES_PER_PREF = 10;
constexpr int MAX_HOOKS_PER_CHAIN = 5;

struct TunnelChain {
  const char* table;
  const char* parent;
  const char* chain;
};
constexpr TunnelChain TUNNEL_CHAINS[] = {
    {"mangle", "OUTPUT", "Q72_MANGLE"},
    {"mangle", "PREROUTING", "Q72_MANGLE_PRE"},
    {"nat", "POSTROUTING", "Q72_NAT_POST"},
};

// Runs `cmd` until it fails, at most `limit` times.
void repeat_until_failure(const std::vector<std::string>& cmd, int limit) {
  for (int i = 0; i < limit; ++i)
    if (run_cmd(cmd).rc != 0) return;
}

}  // namespace

void _teardown_wireguard_routing(CommandLogs& logs, const std::string& iface) {
  for (const char* pref : RULE_PREFS) repeat_until_failure({"ip", "-4", "rule", "del", "pref", pref}, MAX_RULES_PER_PREF);
  run_cmd({"ip", "-4", "route", "flush", "table", WG_TABLE_ID});

  for (const auto& c : TUNNEL_CHAINS) {
    repeat_until_failure({"iptables", "-w", "5", "-t", c.table, "-D", c.parent, "-j", c.chain}, MAX_HOOKS_PER_CHAIN);
    run_cmd({"iptables", "-w", "5", "-t", c.table, "-F", c.chain});
    run_cmd({"iptables", "-w", "5", "-t", c.table, "-X", c.chain});
  }
  run_cmd({"iptables", "-w", "5", "-t", "mangle", "-D", "POSTROUTING", "-p", "tcp", "--tcp-flags", "SYN,RST", "SYN",
           "-j", "TCPMSS", "--clamp-mss-to-pmtu"});

  const CmdResult del = run_cmd({"ip", "link", "del", "dev", iface});
  logs.push_back({"ip link del dev " + iface, del.rc, del.out, del.err});

  run_cmd({"resolvectl", "flush-caches"});
}

}  // namespace q72::root_helper
