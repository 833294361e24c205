#pragma once
// Wrappers for iptables and ip6tables, first on PATH while the object lives:
// every call runs the real program, except a call whose words (the program's
// name, then its arguments) contain the pattern given to fail_call, which
// fails with two lines on stderr the way iptables does. Helper processes
// started meanwhile inherit the PATH, so their firewall steps meet it too;
// each call reads the pattern anew, so one that is already running (the DNS
// guard) meets a pattern set after its start.
#include <string>

#include "tests/support/sandbox_env.h"

namespace q72test {

class FirewallFault {
 public:
  FirewallFault();
  ~FirewallFault();
  FirewallFault(const FirewallFault&) = delete;
  FirewallFault& operator=(const FirewallFault&) = delete;

  // "iptables -w 5 -I OUTPUT", "ip6tables" (every IPv6 call) ...; empty: none.
  void fail_call(const std::string& pattern);

 private:
  TempDir bin_;
  std::string old_path_;
};

// The first line a wrapped call writes when it fails.
inline constexpr const char* FIREWALL_FAULT_TEXT = "scripted failure";

}  // namespace q72test
