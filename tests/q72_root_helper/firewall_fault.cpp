#include "tests/q72_root_helper/firewall_fault.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "common/process.h"

namespace q72test {

FirewallFault::FirewallFault() {
  for (const std::string tool : {"iptables", "ip6tables"}) {
    const std::string real = q72::find_program(tool);
    if (real.empty()) throw std::runtime_error(tool + " not installed");
    write_file(bin_ / tool,
               "#!/bin/bash\n"
               "if [ -n \"${Q72_TEST_FW_FAIL:-}\" ] && [[ \"" + tool + " $*\" == *\"$Q72_TEST_FW_FAIL\"* ]]; then\n"
               "  echo \"" + tool + ": " + FIREWALL_FAULT_TEXT + "\" >&2\n"
               "  echo \"Try '" + tool + " -h' for more information.\" >&2\n"
               "  exit 1\n"
               "fi\n"
               "exec " + real + " \"$@\"\n");
    ::chmod((bin_ / tool).c_str(), 0755);
  }
  const char* path = std::getenv("PATH");
  old_path_ = path ? path : "";
  ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
}

FirewallFault::~FirewallFault() {
  ::unsetenv("Q72_TEST_FW_FAIL");
  ::setenv("PATH", old_path_.c_str(), 1);
}

void FirewallFault::fail_call(const std::string& pattern) {
  if (pattern.empty()) {
    ::unsetenv("Q72_TEST_FW_FAIL");
  } else {
    ::setenv("Q72_TEST_FW_FAIL", pattern.c_str(), 1);
  }
}

}  // namespace q72test
