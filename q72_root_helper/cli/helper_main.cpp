#include "q72_root_helper/cli/helper_main.h"

#include <signal.h>

#include <exception>
#include <stdexcept>

#include "common/helper_protocol.h"
#include "q72_root_helper/base/firewall_lock.h"
#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/root_result.h"
#include "q72_root_helper/cli/command_line.h"
#include "q72_root_helper/cli/dns_guard.h"
#include "q72_root_helper/cli/dns_redirect.h"
#include "q72_root_helper/cli/killswitch.h"
#include "q72_root_helper/cli/mtu.h"
#include "q72_root_helper/cli/output.h"
#include "q72_root_helper/cli/reset_network.h"
#include "q72_root_helper/wireguard/manage_wireguard.h"

namespace q72 {
namespace {

using namespace root_helper;

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return "q72_root_helper";
  const std::string& p = args[0];
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The one line every one-shot action answers with. A reader that went away
// must not turn into a silent success.
int print_result(const RootActionResult& result, int exit_code) {
  return write_stdout(serialize_result_line(result)) ? exit_code : 1;
}

// Switches refuse to run beside another firewall change; removals that must
// happen (the DNS redirect, the emergency reset) wait their turn and then run
// all the same. Either way the answer is written while the lock is held.
int run_action(const HelperArgs& a) {
  if (a.action == HELPER_ACTION_DNS_GUARD) return dns_guard();
  if (a.action == HELPER_ACTION_MTU) return print_result(set_mtu(a.iface, a.mtu), 0);
  const FirewallLock lock = FirewallLock::acquire();
  if (a.action == HELPER_ACTION_DNS_OFF) {
    const bool ok = remove_dns_redirect();
    RootActionResult r = RootActionResult::object();
    r[RESULT_OK] = ok;
    return print_result(r, ok ? 0 : 1);
  }
  if (a.action == HELPER_ACTION_RESET_NETWORK) return print_result(emergency_network_reset(), 0);
  if (a.action == HELPER_ACTION_KILLSWITCH) {
    if (!lock.held()) return print_result(failure_result(RESULT_ENABLED, lock.error(), {}), 0);
    return print_result(manage_killswitch(a.enable && !a.disable, WG_IFACE, split_ip_list(a.split_ips)), 0);
  }
  if (a.action == HELPER_ACTION_WIREGUARD) {
    if (!lock.held()) return print_result(failure_result(RESULT_ACTIVE, lock.error(), {}), 0);
    return print_result(manage_wireguard(a.wg_action, a.conf, a.mtu, split_ip_list(a.split_ips)), 0);
  }
  throw std::logic_error("no handler for action " + a.action);
}

}  // namespace

int root_helper_main(std::vector<std::string> args) {
  // Results go to a pipe the engine may have closed; a write error is reported
  // through the exit code instead of killing the process mid-action.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string prog = program_name(args);
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  try {
    const ParsedCommandLine parsed = parse_helper_args(rest);
    switch (parsed.kind) {
      case ParsedCommandLine::Kind::Help:
        return write_stdout(helper_help(prog)) ? 0 : 1;
      case ParsedCommandLine::Kind::Refused:
        write_stderr(helper_usage(prog) + prog + ": error: " + parsed.error + "\n");
        return 2;
      case ParsedCommandLine::Kind::Run:
        break;
    }
    return run_action(parsed.args);
  } catch (const std::exception& e) {
    write_stderr(prog + ": helper action failed: " + e.what() + "\n");
  } catch (...) {
    write_stderr(prog + ": helper action failed: unknown error\n");
  }
  return 1;
}

int q72_root_helper_main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return root_helper_main(std::move(args));
}

}  // namespace q72
