#include "q72_root_helper/cli/dns_redirect.h"

#include <vector>

#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/run_cmd.h"

namespace q72::root_helper {
namespace {

constexpr int MAX_DELETES_PER_RULE = 5;
// iptables' answer to -C for a rule that does not exist.
constexpr int IPT_RULE_ABSENT = 1;

std::vector<std::string> redirect_command(const char* op, const std::vector<std::string>& rule) {
  std::vector<std::string> cmd = IPT;
  cmd.emplace_back(op);
  cmd.insert(cmd.end(), rule.begin(), rule.end());
  return cmd;
}

}  // namespace

bool remove_dns_redirect() {
  for (const auto& rule : DNAT_RULES) {
    for (int attempt = 0; attempt < MAX_DELETES_PER_RULE; ++attempt) {
      if (run_cmd(redirect_command("-C", rule)).rc != 0) break;
      run_cmd(redirect_command("-D", rule));
    }
  }
  for (const auto& rule : DNAT_RULES) {
    // A lock time-out or a refused read is not "absent": the caller must not
    // be told the redirect is gone while it may still be in place.
    if (run_cmd(redirect_command("-C", rule)).rc != IPT_RULE_ABSENT) return false;
  }
  return true;
}

RedirectState dns_redirect_state() {
  RedirectState state = RedirectState::InPlace;
  for (const auto& rule : DNAT_RULES) {
    const int rc = run_cmd(redirect_command("-C", rule)).rc;
    if (rc == IPT_RULE_ABSENT) return RedirectState::Missing;
    if (rc != 0) state = RedirectState::Unknown;
  }
  return state;
}

RedirectInstall install_dns_redirect() {
  remove_dns_redirect();
  for (const auto& rule : DNAT_RULES) {
    const CmdResult ins = run_cmd(redirect_command("-I", rule));
    if (ins.rc != 0) {
      remove_dns_redirect();
      return {false, ins.err.empty() ? "DNS yönlendirme kuralı eklenemedi." : ins.err};
    }
  }
  return {true, ""};
}

}  // namespace q72::root_helper
