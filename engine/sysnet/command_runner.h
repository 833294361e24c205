#pragma once
// The engine's logged command runner and its command log, the free parts the
// runner is built from, and the prefix that starts the privileged helper.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/bounded_log.h"
#include "engine/core/change_listeners.h"
#include "engine/core/constants.h"
#include "engine/core/platform.h"

namespace q72 {

inline constexpr size_t COMMAND_LOG_CAPACITY = 250;
inline constexpr int DEFAULT_COMMAND_TIMEOUT_S = 20;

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

// Runs the engine's visible commands and keeps their log: the last
// COMMAND_LOG_CAPACITY records in memory (newest first) and every run
// appended to the command log file.
//
// Threads: runs come from action workers, the GUI thread and the start-up
// clean-up at once; the in-memory log is one short lock per change or read
// (readers get a copy) and each file record is one appending write, so
// records of parallel runs never interleave. The listeners are told after
// every run, with no lock held.
class CommandRunner {
 public:
  // `engine_is_root` empty: the effective user id decides (tests give a
  // value to take the unprivileged roads). `now` gives the records' wall-clock
  // seconds; `listeners` are told of every run.
  CommandRunner(Platform platform, std::filesystem::path log_file, std::optional<bool> engine_is_root,
                WallClock now, ChangeListeners& listeners);

  // Runs an argument vector (no shell) with a time limit and records the
  // outcome: in the command log (newest first), in the log file and to the
  // listeners. Never throws; time-out is code 124, any failure to run 1.
  CommandExecLog run(const std::string& action_name, const std::vector<std::string>& cmd, bool use_pkexec = false,
                     int timeout = DEFAULT_COMMAND_TIMEOUT_S);
  std::vector<CommandExecLog> snapshot() const;  // newest first
  // Empties the in-memory log; the file keeps every record.
  void clear();
  // A record that did not come from the runner (the DNS guard supervisor's);
  // it goes to the in-memory log only, and nobody is told.
  void add(CommandExecLog record);
  // Windows counts as root; elsewhere an effective user id of 0 (or what the
  // constructor was told).
  bool engine_is_root() const;
  const std::filesystem::path& log_file() const { return log_file_; }

 private:
  const Platform platform_;
  const std::filesystem::path log_file_;
  const std::optional<bool> engine_is_root_override_;
  const WallClock now_;
  ChangeListeners& listeners_;
  BoundedLog<CommandExecLog> log_{COMMAND_LOG_CAPACITY};
};

}  // namespace q72
