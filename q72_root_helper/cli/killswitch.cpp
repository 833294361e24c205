#include "q72_root_helper/cli/killswitch.h"

#include "common/text_util.h"
#include "q72_root_helper/cli/run_cmd.h"
#include "q72_root_helper/cli/validate.h"

namespace q72::root_helper {
namespace {

using Args = std::vector<std::string>;

RootActionResult refused(const std::string& error) {
  RootActionResult r = RootActionResult::object();
  r["ok"] = false;
  r["error"] = error;
  r["logs"] = RootActionResult::array();
  return r;
}

RootActionResult switched(bool ok, bool enabled, const CommandLogs& logs) {
  RootActionResult r = RootActionResult::object();
  r["ok"] = ok;
  r["enabled"] = enabled;
  r["logs"] = logs_to_json(logs);
  return r;
}

// Match arguments and target of every rule, in the order the kernel walks them.
std::vector<Args> chain_rules(const std::string& wg_iface, const std::vector<std::string>& splits) {
  std::vector<Args> rules = {
      {"-o", "lo", "-j", "ACCEPT"},
      {"-d", "127.0.0.0/8", "-j", "ACCEPT"},
      {"-m", "conntrack", "--ctstate", "ESTABLISHED,RELATED", "-j", "ACCEPT"},
      {"-d", "192.168.0.0/16", "-j", "ACCEPT"},
      {"-d", "10.0.0.0/8", "-j", "ACCEPT"},
      {"-d", "172.16.0.0/12", "-j", "ACCEPT"},
      {"-p", "udp", "--dport", "67:68", "-j", "ACCEPT"},
      {"-d", "160.79.104.0/23", "-j", "ACCEPT"},
      {"-o", wg_iface, "-j", "ACCEPT"},
      {"-o", "wg+", "-j", "ACCEPT"},
      {"-m", "mark", "--mark", WG_TABLE_ID, "-j", "ACCEPT"},
      {"-m", "mark", "--mark", BYPASS_MARK, "-j", "ACCEPT"},
      {"-p", "udp", "--dport", "51820", "-j", "ACCEPT"},
      {"-p", "tcp", "-m", "multiport", "--dports", MAIL_TCP_PORTS, "-j", "ACCEPT"},
      {"-p", "tcp", "-m", "multiport", "--dports", ESSENTIAL_TCP_PORTS, "-j", "ACCEPT"},
      {"-p", "tcp", "--dport", "443", "-j", "ACCEPT"},
      {"-p", "udp", "--dport", "123", "-j", "ACCEPT"},
  };
  for (const auto& ip : SAFE_DNS_IPS) rules.push_back({"-d", ip, "-j", "ACCEPT"});
  for (const auto& ip : splits) rules.push_back({"-d", ip, "-j", "ACCEPT"});
  rules.push_back({"-p", "udp", "--dport", "53", "-j", "REJECT"});
  rules.push_back({"-p", "tcp", "--dport", "53", "-j", "REJECT"});
  for (auto& r : rules) r.insert(r.begin(), {"iptables", "-w", "5", "-A", KILLSWITCH_CHAIN});
  return rules;
}

}  // namespace

RootActionResult manage_killswitch(bool enable, const std::string& wg_iface_raw,
                                   const std::optional<std::vector<std::string>>& split_ips) {
  if (!_validate_iface(wg_iface_raw)) return refused("Geçersiz WireGuard arayüzü adı.");
  const std::string wg_iface = trim(wg_iface_raw);

  std::vector<std::string> valid_splits;
  for (const auto& raw : split_ips.value_or(std::vector<std::string>{})) {
    const std::string entry = trim(raw);
    if (entry.empty()) continue;
    if (!_validate_ip_or_cidr(entry)) return refused("Geçersiz Split Tunnel IP/CIDR: " + entry);
    valid_splits.push_back(entry);
  }

  run_cmd({"iptables", "-w", "5", "-D", "OUTPUT", "-j", KILLSWITCH_CHAIN});
  run_cmd({"iptables", "-w", "5", "-F", KILLSWITCH_CHAIN});
  run_cmd({"iptables", "-w", "5", "-X", KILLSWITCH_CHAIN});

  CommandLogs logs;
  if (!enable) {
    logs.push_back({"iptables -X Q72_KILLSWITCH", 0, "Kill Switch devre dışı bırakıldı.", ""});
    return switched(true, false, logs);
  }

  // A kill switch with a hole in it is not on: every step has to succeed.
  bool all_in = true;
  const CmdResult created = run_cmd({"iptables", "-w", "5", "-N", KILLSWITCH_CHAIN});
  logs.push_back({"iptables -N Q72_KILLSWITCH", created.rc, created.out, created.err});
  all_in = all_in && created.rc == 0;

  for (const auto& rule : chain_rules(wg_iface, valid_splits)) {
    const CmdResult r = run_cmd(rule);
    logs.push_back({join(rule, " "), r.rc, r.out, r.err});
    all_in = all_in && r.rc == 0;
  }

  const CmdResult hook = run_cmd({"iptables", "-w", "5", "-I", "OUTPUT", "1", "-j", KILLSWITCH_CHAIN});
  logs.push_back({"iptables -I OUTPUT 1 -j Q72_KILLSWITCH", hook.rc, hook.out, hook.err});
  all_in = all_in && hook.rc == 0;

  return switched(all_in, true, logs);
}

}  // namespace q72::root_helper
