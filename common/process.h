#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace q72 {

// Full path of an executable found on PATH (or the name itself when it holds a
// slash and is executable); empty when there is none.
std::string find_program(const std::string& name);

struct SpawnOptions {
  bool pipe_stdin = false;      // keep a writable pipe to the child's stdin (else /dev/null)
  bool capture_stdout = true;   // else /dev/null
  bool capture_stderr = true;   // else /dev/null
  bool stderr_to_stdout = false;
};

// A child process started from an argument vector, never through a shell.
// The child inherits no descriptor of ours beyond its three standard streams.
// The handle always reaps: a child still running when the handle goes away is
// killed and waited for (or, when it cannot be killed, reaped in the
// background).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ~ChildProcess();

  // Starts argv[0] (looked up on PATH). On failure returns nullopt and sets
  // *error to a readable reason ("No such file or directory" ...).
  static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv,
                                           const SpawnOptions& opts, std::string* error);

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_.get(); }
  int stdout_fd() const { return out_.get(); }
  int stderr_fd() const { return err_.get(); }
  void close_stdin() { in_.reset(); }
  UniqueFd take_stdout() { return std::move(out_); }

  // True while the child has not ended (reaps it when it has).
  bool running();
  // Waits up to `limit` for the end; the status is the exit code, or minus the
  // signal number when a signal ended it.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  int wait();
  // Sends a signal; false when it could not be delivered (EPERM for a root child).
  bool kill(int sig);
  // The status once the child has been reaped.
  std::optional<int> status() const { return status_; }
  // Gives up ownership without killing; a background thread reaps the child.
  void detach_reaper();

 private:
  void reap_or_detach();
  pid_t pid_ = -1;
  std::optional<int> status_;
  UniqueFd in_, out_, err_;
};

struct RunResult {
  enum class Outcome { Exited, TimedOut, SpawnFailed };
  Outcome outcome = Outcome::SpawnFailed;
  int code = 1;          // exit code, or minus the signal number
  std::string out;       // raw bytes of stdout
  std::string err;       // raw bytes of stderr
  std::string error;     // why it could not start (SpawnFailed)
  double duration_ms = 0;
};

// Runs a command to its end or to the time limit, collecting both outputs
// (each bounded to max_output bytes). At the limit the child is killed; when
// the kill is refused the call still returns at once and the child is reaped
// in the background.
RunResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                      const std::string* input = nullptr, size_t max_output = 16u << 20);

}  // namespace q72
