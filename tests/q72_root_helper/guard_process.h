#pragma once
// The DNS guard as the engine runs it: a child with a stdin pipe as its
// lifetime and a stdout pipe for its status line.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"

namespace q72test {

class GuardProcess {
 public:
  // `prefix` runs before the executable (env, setpriv ...).
  explicit GuardProcess(const std::vector<std::string>& prefix = {});

  // The first line without its line feed; empty when none came within the limit.
  std::string first_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Everything written after the first line until the output closes.
  std::string rest_of_output(std::chrono::milliseconds limit = std::chrono::seconds(30));

  void send_line(const std::string& text = "ping");
  void close_input() { child_.close_stdin(); }
  bool signal(int sig) { return child_.kill(sig); }
  bool running() { return child_.running(); }
  std::optional<int> wait_for(std::chrono::milliseconds limit) { return child_.wait_for(limit); }

 private:
  q72::ChildProcess child_;
  std::string buffered_;
};

}  // namespace q72test
