#pragma once
// The DNS redirect: two nat OUTPUT rules that send the stub resolver's
// traffic (127.0.0.53:53, UDP and TCP) to the engine's resolver.
#include <string>

namespace q72::root_helper {

// Deletes every copy of both rules, at most five per rule. True only when
// iptables then says both are absent; a check that fails for any other reason
// counts as "may still be there".
bool remove_dns_redirect();

struct RedirectInstall {
  bool ok = false;
  std::string error;  // iptables' own text, or a fixed one when it gave none
};

// Puts both rules at the top of nat OUTPUT; on failure nothing stays behind.
RedirectInstall install_dns_redirect();

enum class RedirectState {
  InPlace,  // both rules
  Missing,  // iptables says at least one is not there
  Unknown,  // iptables could not tell (the firewall busy, a refused read)
};
// Two `iptables -C`.
RedirectState dns_redirect_state();

}  // namespace q72::root_helper
