#pragma once
// How the interface's end becomes the process's exit code and, for a failed
// start, the error report. The same rules hold on every platform; only where
// the report goes differs (a message box and a log file on Windows, standard
// error on Linux).
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace q72::launcher {

// Thrown by the interface when a part of it cannot be loaded (a missing or
// damaged library or data file it cannot run without). The user then gets the
// setup-error text instead of the raw report.
class InterfaceLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by the interface to end the run with a code of its own choosing.
// No code means success; a code that is not a 32-bit integer is a failure.
struct ExitRequest {
  using Code = std::variant<std::monostate, long long, std::string>;
  Code code;
};

// none -> 0, an integer in the 32-bit signed range -> itself, anything else -> 1.
int exit_code_for(const ExitRequest::Code& code);

struct LaunchOutcome {
  int exit_code = 0;
  // Set when a failure ended the start: what the user is shown, at most
  // STARTUP_ERROR_MAX_CHARS characters.
  std::optional<std::string> startup_error;
  // The whole report of that failure, for the start-up log.
  std::string full_report;
};

// Runs `start` (the interface: helper dispatch, then its main) and maps its
// end. The interface's returned code is used as it is, so a run that fails
// after start-up is never reported as success.
LaunchOutcome run_interface(const std::function<int()>& start);

// "kind: message" of the exception being handled, one line.
std::string describe_current_exception();

}  // namespace q72::launcher
