#pragma once
// A private /etc/hosts and a resolver set-up that fails at once for every
// other name, so name lookups in tests are exact and never wait.
#include <string>

#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"

namespace q72test {

class TestHosts {
 public:
  explicit TestHosts(const std::string& hosts_lines) {
    write_file(dir_ / "hosts", "127.0.0.1 localhost\n" + hosts_lines);
    // Nothing listens on port 53 in the namespace: a DNS lookup is refused.
    write_file(dir_ / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    write_file(dir_ / "nsswitch.conf", "hosts: files dns\n");
    for (const char* f : {"hosts", "resolv.conf", "nsswitch.conf"}) bind_file(dir_ / f, std::string("/etc/") + f);
  }
  ~TestHosts() {
    for (const char* f : {"hosts", "resolv.conf", "nsswitch.conf"}) {
      try {
        unbind_file(std::string("/etc/") + f);
      } catch (...) {
      }
    }
  }
  TestHosts(const TestHosts&) = delete;
  TestHosts& operator=(const TestHosts&) = delete;

 private:
  TempDir dir_;
};

}  // namespace q72test
