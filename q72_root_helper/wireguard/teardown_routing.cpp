#include "q72_root_helper/wireguard/teardown_routing.h"

#include <vector>

#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/run_cmd.h"

namespace q72::root_helper {
namespace {

using Args = std::vector<std::string>;

// The tunnel's own policy rules, each named by its preference and by what it
// does: another program's rule at one of these preferences (a wg-quick tunnel
// also looks up table 51820) is not ours to delete. 29960 is the probe's
// temporary rule, whatever source address it was added for; 29970 lies in the
// tunnel's range although nothing adds a rule there now.
const Args OWN_RULES[] = {
    {"pref", "29960", "lookup", WG_TABLE_ID},
    {"pref", "29970", "lookup", WG_TABLE_ID},
    {"fwmark", BYPASS_MARK, "lookup", "main", "pref", "29980"},
    {"lookup", "main", "suppress_prefixlength", "0", "pref", "29990"},
    {"not", "fwmark", WG_TABLE_ID, "lookup", WG_TABLE_ID, "pref", "30000"},
};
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
void repeat_until_failure(const Args& cmd, int limit) {
  for (int i = 0; i < limit; ++i)
    if (run_cmd(cmd).rc != 0) return;
}

}  // namespace

void teardown_wireguard_routing(CommandLogs& logs, const std::string& iface) {
  for (const auto& rule : OWN_RULES) {
    Args del = {"ip", "-4", "rule", "del"};
    del.insert(del.end(), rule.begin(), rule.end());
    repeat_until_failure(del, MAX_RULES_PER_PREF);
  }
  // Only the routes through our device: the table number is shared with
  // wg-quick, whose routes in it must survive.
  run_cmd({"ip", "-4", "route", "flush", "table", WG_TABLE_ID, "dev", iface});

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
