/*
 * Puts generated bash scripts in front of the real firewall programs and edits PATH to make them
 * found first. The scripts share one pattern file with the object, which is how a later
 * `fail_call` reaches processes that are already running.
 */
#include "tests/q72_root_helper/firewall_fault.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "common/process.h"

namespace q72test {

FirewallFault::FirewallFault() {
  const std::string pattern_file = (bin_ / "pattern").string();
  for (const std::string tool : {"iptables", "ip6tables"}) {
    // Looked up before PATH changes; afterwards the search would find the wrapper, which would
    // then start itself.
    const std::string real = q72::find_program(tool);
    if (real.empty()) throw std::runtime_error(tool + " not installed");
    write_file(bin_ / tool,
               "#!/bin/bash\n"
               "pattern=$(cat '" + pattern_file + "' 2>/dev/null)\n"
               "if [ -n \"$pattern\" ] && [[ \"" + tool + " $*\" == *\"$pattern\"* ]]; then\n"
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

// PATH belongs to the whole process, so it is put back for the tests that follow.
FirewallFault::~FirewallFault() { ::setenv("PATH", old_path_.c_str(), 1); }

void FirewallFault::fail_call(const std::string& pattern) { write_file(bin_ / "pattern", pattern); }

}  // namespace q72test
