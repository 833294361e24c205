#pragma once
// The one way the helper runs an external program: an argument vector, no
// shell, a time limit, and never an exception.
#include <string>
#include <vector>

#include "q72_root_helper/base/root_result.h"

namespace q72::root_helper {

struct CmdResult {
  int rc = 1;           // exit status, minus the signal number, or 1 on any failure
  std::string out;      // standard output, UTF-8, trimmed
  std::string err;      // standard error, trimmed, or why the command could not run
};

inline constexpr int DEFAULT_CMD_TIMEOUT_S = 15;

// A program that cannot start or outlives `timeout_s` gives (1, "", reason).
// Children get /dev/null as standard input, so no command can read the DNS
// guard's lifetime pipe.
CmdResult run_cmd(const std::vector<std::string>& cmd, int timeout_s = DEFAULT_CMD_TIMEOUT_S);

// run_cmd, and its outcome appended to `logs` under the arguments joined by
// blanks.
CmdResult run_recorded(const std::vector<std::string>& cmd, CommandLogs& logs);

}  // namespace q72::root_helper
