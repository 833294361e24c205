/*
 * Validates the interface and split list first, clears whatever chain is in place, then for an
 * enable creates the chain, fills it from chain_steps, hooks it into OUTPUT and syncs the IPv6
 * guard. Each step leaves a record in one CommandLogs, which gives both the answer's log and the
 * name of the failed step. Once the build has begun, a failure goes through roll_back, so the
 * answer and the firewall agree.
 */
#include "q72_root_helper/cli/killswitch.h"

#include "common/ip_literal.h"
#include "common/text_util.h"
#include "q72_root_helper/base/ipv6_guard.h"
#include "q72_root_helper/base/run_cmd.h"
#include "q72_root_helper/base/validate.h"

namespace q72::root_helper {
namespace {

using Args = std::vector<std::string>;

constexpr int MAX_HOOK_DELETES = 5;

// Takes out one jump per run, so duplicates need repeated runs; -w 5 waits up to five seconds for
// the xtables lock.
const Args UNHOOK = {"iptables", "-w", "5", "-D", "OUTPUT", "-j", KILLSWITCH_CHAIN};

// Answer for input turned down before any command ran: the log is empty and RESULT_ENABLED is left
// out, since the switch was not touched.
RootActionResult refused(const std::string& error) {
  RootActionResult r = RootActionResult::object();
  r[RESULT_OK] = false;
  r[RESULT_ERROR] = error;
  r[RESULT_LOGS] = RootActionResult::array();
  return r;
}

// An empty `ipv6_guarded` (a disable) leaves the key out; false is written as false.
RootActionResult switched(bool enabled, std::optional<bool> ipv6_guarded, const CommandLogs& logs) {
  RootActionResult r = RootActionResult::object();
  r[RESULT_OK] = true;
  r[RESULT_ENABLED] = enabled;
  if (ipv6_guarded) r[RESULT_IPV6_GUARDED] = *ipv6_guarded;
  r[RESULT_LOGS] = logs_to_json(logs);
  return r;
}

RootActionResult not_switched(const std::string& error, const CommandLogs& logs) {
  return failure_result(RESULT_ENABLED, error, logs);
}

// One step of the build: a rule to append, or a split entry that has no
// place in an IPv4 chain.
struct ChainStep {
  Args cmd;
  // When set, `cmd` is empty and must not be run.
  std::string skipped;
};

// Match arguments and target of every rule, in the order the kernel walks them.
std::vector<ChainStep> chain_steps(const std::string& wg_iface, const std::vector<std::string>& splits) {
  // The first match decides, so these accepts must stand before the port 53 rejects added last: a
  // DNS query leaving through `wg_iface` is accepted here and never reaches them.
  std::vector<Args> head = {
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
  for (const auto& ip : SAFE_DNS_IPS) head.push_back({"-d", ip, "-j", "ACCEPT"});

  auto rule = [](Args match) {
    match.insert(match.begin(), {"iptables", "-w", "5", "-A", KILLSWITCH_CHAIN});
    return ChainStep{std::move(match), {}};
  };
  std::vector<ChainStep> steps;
  for (auto& m : head) steps.push_back(rule(std::move(m)));
  for (const auto& ip : splits) {
    // A validated entry with a colon is IPv6.
    if (ip.find(':') != std::string::npos) {
      steps.push_back({{}, ip});
    } else {
      steps.push_back(rule({"-d", ip, "-j", "ACCEPT"}));
    }
  }
  steps.push_back(rule({"-p", "udp", "--dport", "53", "-j", "REJECT"}));
  steps.push_back(rule({"-p", "tcp", "--dport", "53", "-j", "REJECT"}));
  return steps;
}

// A kill switch with a hole in it is not on, and one that is not on must not
// stay half in place: everything this run put in goes again.
RootActionResult roll_back(const std::string& error, bool hooked, CommandLogs& logs) {
  // iptables will not delete a chain that is still jumped to or still holds rules, hence unhook,
  // flush, delete in this order.
  if (hooked) run_recorded(UNHOOK, logs);
  run_recorded({"iptables", "-w", "5", "-F", KILLSWITCH_CHAIN}, logs);
  run_recorded({"iptables", "-w", "5", "-X", KILLSWITCH_CHAIN}, logs);
  sync_ipv6_guard(logs);  // now kept only for a full tunnel
  return not_switched(error, logs);
}

std::string setup_failure(const std::string& step) {
  return "Kill Switch kurulamadı, yapılan değişiklikler geri alındı. Başarısız adım: " + step;
}

}  // namespace

void remove_killswitch_chain() {
  // Stops at the first delete that fails: with two jumps in place, the third run fails and ends
  // the loop.
  for (int i = 0; i < MAX_HOOK_DELETES; ++i)
    if (run_cmd(UNHOOK).rc != 0) break;
  run_cmd({"iptables", "-w", "5", "-F", KILLSWITCH_CHAIN});
  run_cmd({"iptables", "-w", "5", "-X", KILLSWITCH_CHAIN});
}

RootActionResult manage_killswitch(bool enable, const std::string& wg_iface_raw,
                                   const std::optional<std::vector<std::string>>& split_ips) {
  if (!validate_iface(wg_iface_raw)) return refused("Geçersiz WireGuard arayüzü adı.");
  const std::string wg_iface = trim(wg_iface_raw);

  std::vector<std::string> valid_splits;
  for (const auto& raw : split_ips.value_or(std::vector<std::string>{})) {
    const std::string entry = trim(raw);
    if (entry.empty()) continue;
    if (!validate_ip_or_cidr(entry)) return refused("Geçersiz Split Tunnel IP/CIDR: " + entry);
    valid_splits.push_back(entry);
  }

  // Only after all input has passed, so a bad entry leaves a working switch untouched. An enable
  // needs the old chain gone too, because -N fails on an existing name.
  remove_killswitch_chain();

  CommandLogs logs;
  if (!enable) {
    logs.push_back({"iptables -X Q72_KILLSWITCH", 0, "Kill Switch devre dışı bırakıldı.", ""});
    // Marks where the guard's records begin, so the error names a guard step.
    const size_t guard_from = logs.size();
    if (sync_ipv6_guard(logs) == Ipv6Guard::Failed)
      return not_switched("IPv6 sızıntı koruması ayarlanamadı. Başarısız adım: " + failed_step_text(logs, guard_from),
                          logs);
    return switched(false, std::nullopt, logs);
  }

  const CmdResult created = run_cmd({"iptables", "-w", "5", "-N", KILLSWITCH_CHAIN});
  logs.push_back({"iptables -N Q72_KILLSWITCH", created.rc, created.out, created.err});
  bool all_in = created.rc == 0;

  for (const auto& step : chain_steps(wg_iface, valid_splits)) {
    if (!step.skipped.empty()) {
      // Recorded with rc 0, so failed_step_text does not take a skipped entry for a failure.
      logs.push_back({"skip -d " + step.skipped, 0, "IPv6 girdisi IPv4 zincirine eklenemez, atlandı.", ""});
      continue;
    }
    // The command stands left of && so it runs even after an earlier failure; swapped, the
    // remaining steps would be neither tried nor logged.
    all_in = run_recorded(step.cmd, logs).rc == 0 && all_in;
  }

  // Hooked after the rules are in, so traffic does not walk a chain still being filled.
  const CmdResult hook = run_cmd({"iptables", "-w", "5", "-I", "OUTPUT", "1", "-j", KILLSWITCH_CHAIN});
  logs.push_back({"iptables -I OUTPUT 1 -j Q72_KILLSWITCH", hook.rc, hook.out, hook.err});
  const bool hooked = hook.rc == 0;
  // The error text is built before roll_back adds its own records, so it names the step that broke
  // the build.
  if (!all_in || !hooked) return roll_back(setup_failure(failed_step_text(logs)), hooked, logs);

  const size_t guard_from = logs.size();
  const Ipv6Guard guard = sync_ipv6_guard(logs);
  // The hook is known to be in by now, hence the fixed true.
  if (guard == Ipv6Guard::Failed) return roll_back(setup_failure(failed_step_text(logs, guard_from)), true, logs);
  return switched(true, guard == Ipv6Guard::InForce, logs);
}

}  // namespace q72::root_helper
