/*
 * Sets the link's MTU with `ip`, then checks for the MSS clamp rule and appends it if absent. Both
 * outcomes are logged, but `ok` follows the `ip` command alone.
 */
#include "q72_root_helper/cli/mtu.h"

#include <algorithm>
#include <vector>

#include "common/text_util.h"
#include "q72_root_helper/base/run_cmd.h"
#include "q72_root_helper/base/validate.h"

namespace q72::root_helper {
namespace {

// -C and -A share every other argument, so the check looks for exactly the rule that would be
// appended. The flags match packets with SYN set and RST clear.
std::vector<std::string> mss_clamp_command(const char* op) {
  return {"iptables", "-w", "5", "-t", "mangle", op, "POSTROUTING", "-p", "tcp", "--tcp-flags",
          "SYN,RST", "SYN", "-j", "TCPMSS", "--clamp-mss-to-pmtu"};
}

}  // namespace

RootActionResult set_mtu(const std::string& interface, int mtu) {
  CommandLogs logs;
  if (!validate_iface(interface)) {
    RootActionResult r = RootActionResult::object();
    r[RESULT_OK] = false;
    r[RESULT_ERROR] = "Geçersiz ağ arayüzü adı.";
    r[RESULT_LOGS] = logs_to_json(logs);
    return r;
  }
  const std::string name = trim(interface);
  // 9000 becomes 1500 and 576 becomes 1280; the answer reports this value, not the one asked for.
  const int mtu_val = std::clamp(mtu, MTU_MIN, MTU_MAX);

  const std::vector<std::string> set_cmd = {"ip", "link", "set", "dev", name, "mtu", std::to_string(mtu_val)};
  const CmdResult set = run_cmd(set_cmd);
  logs.push_back({join(set_cmd, " "), set.rc, set.out, set.err});

  // Only iptables' own "no such rule" (exit 1) means absent; appending on any
  // other failure (lock held, module missing) would stack duplicate rules.
  const CmdResult check = run_cmd(mss_clamp_command("-C"));
  // A check that finds the rule (0) adds no record.
  if (check.rc == 1) {
    const CmdResult add = run_cmd(mss_clamp_command("-A"));
    logs.push_back({"iptables MSS clamp-to-pmtu", add.rc, add.out, add.err});
  } else if (check.rc != 0) {
    logs.push_back({"iptables MSS clamp-to-pmtu", check.rc, check.out, check.err});
  }

  RootActionResult r = RootActionResult::object();
  r[RESULT_OK] = set.rc == 0;
  r[RESULT_MTU] = mtu_val;
  r[RESULT_INTERFACE] = name;
  r[RESULT_LOGS] = logs_to_json(logs);
  return r;
}

}  // namespace q72::root_helper
