#pragma once
// Pieces of ending a program's processes that stand on their own; the
// connection monitor puts them together.
#include <optional>
#include <string>
#include <string_view>

namespace q72 {

// A process id text that may be signalled: decimal digits only, above 0 and
// within the range of a process id. Anything else (a sign, blanks, 0, -1)
// would address a process group or every process, and is refused.
std::optional<long> parse_signallable_pid(std::string_view text);

// True when the display name holds one of the words of programs that are
// never ended ("claude", "antigravity", "dil sunucusu", "language_server").
bool is_protected_app_name(std::string_view app_display_name);

// Sends the termination signal (SIGTERM; on Windows the process is ended at
// once with exit code 15). Empty on success, else the system's reason.
std::string send_termination_signal(long pid);

}  // namespace q72
