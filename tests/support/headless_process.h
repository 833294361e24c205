#pragma once
// The headless engine program (tests/support/q72_headless) as a child of the
// test, with its joined standard output and error collected as it comes.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/process.h"

namespace q72test {

class HeadlessEngine {
 public:
  explicit HeadlessEngine(const std::filesystem::path& config_dir) {
    q72::SpawnOptions o;
    o.stderr_to_stdout = true;
    const char* test_dir = std::getenv("Q72_TEST_DIR");
    const std::filesystem::path program =
        (test_dir && *test_dir ? std::filesystem::path(test_dir)
                               : std::filesystem::canonical("/proc/self/exe").parent_path()) /
        "q72_headless";
    std::string error;
    auto child = q72::ChildProcess::spawn({program.string(), "--config-dir", config_dir.string()}, o, &error);
    if (!child) throw std::runtime_error("cannot start q72_headless: " + error);
    child_ = std::move(*child);
  }
  ~HeadlessEngine() {
    if (child_ && child_->running()) child_->kill(SIGKILL);
  }
  HeadlessEngine(const HeadlessEngine&) = delete;
  HeadlessEngine& operator=(const HeadlessEngine&) = delete;

  // Reads output until it holds `text` or the limit passes.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{child_->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(child_->stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
    }
    return out_.find(text) != std::string::npos;
  }
  // SIGTERM, then the exit code (-1 when it did not end in time).
  int terminate(std::chrono::milliseconds stop_limit = std::chrono::seconds(15)) {
    child_->kill(SIGTERM);
    wait_for_output("q72_headless: stopped", stop_limit);
    return child_->wait_for(std::chrono::seconds(10)).value_or(-1);
  }
  pid_t pid() const { return child_->pid(); }
  const std::string& output() const { return out_; }

 private:
  std::optional<q72::ChildProcess> child_;
  std::string out_;
};

}  // namespace q72test
