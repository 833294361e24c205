#pragma once
// The engine's logged command runner: the free parts that
// Q72AdBlockService::run_logged_command is built from, and the prefix that
// starts the privileged helper.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/constants.h"

namespace q72 {

// The running executable (every link resolved once, at load) and the flag
// that puts it into helper mode. A helper start is a copy of this with the
// action and its options appended.
extern const std::vector<std::string> ROOT_HELPER_CMD;

// The list that is really run: "pkexec" in front only when asked for and the
// engine is not root (Windows counts as root).
std::vector<std::string> command_list_for(const std::vector<std::string>& cmd, bool use_pkexec, bool engine_is_root);

// The lines one record adds to the command log file, each ended by `eol`:
// the header, then "  STDOUT: " and "  STDERR: " lines for non-empty outputs.
std::string format_command_log_record(const CommandExecLog& rec, std::string_view eol);

// The engine's silent probes and best-effort resets run outside the runner:
// no record, no notification, a 3 s limit.
inline constexpr std::chrono::seconds QUIET_COMMAND_LIMIT{3};
// Standard output (invalid UTF-8 replaced) of a command that ended with
// status 0 within the limit; nullopt for every other outcome. Never throws.
std::optional<std::string> quiet_command_output(const std::vector<std::string>& argv);
// Runs a command for its effect alone; every outcome is ignored.
void quiet_command(const std::vector<std::string>& argv);

}  // namespace q72
