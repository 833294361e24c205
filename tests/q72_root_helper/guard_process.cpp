/*
 * Starts the guard with pipes on stdin and stdout and reads its output under a time limit. Both
 * readers share `buffered_`: `first_line` leaves there what it read beyond the line feed, and
 * `rest_of_output` starts with it, so call them in that order.
 */
#include "tests/q72_root_helper/guard_process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/q72_root_helper/helper_process.h"

namespace q72test {

GuardProcess::GuardProcess(const std::vector<std::string>& prefix) {
  // A line sent to a guard that has just ended must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv = prefix;
  const auto helper = helper_argv({"dns-guard"});
  argv.insert(argv.end(), helper.begin(), helper.end());
  q72::SpawnOptions opts;
  opts.pipe_stdin = true;
  opts.capture_stdout = true;
  // Keeps error messages out of the pipe from which the status line is read.
  opts.stderr_to_stdout = false;
  std::string err;
  auto c = q72::ChildProcess::spawn(argv, opts, &err);
  if (!c) throw std::runtime_error("cannot start the guard: " + err);
  child_ = std::move(*c);
}

std::string GuardProcess::first_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (buffered_.find('\n') == std::string::npos) {
    // Worked out anew in each round, so output that arrives in small pieces cannot stretch the
    // limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{child_.stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[512];
    const ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
    if (n <= 0) return {};
    buffered_.append(buf, static_cast<size_t>(n));
  }
  // One read may bring more than a line: "ok\nmore" returns "ok" and keeps "more" for the next
  // call.
  const size_t nl = buffered_.find('\n');
  std::string line = buffered_.substr(0, nl);
  buffered_.erase(0, nl + 1);
  return line;
}

std::string GuardProcess::rest_of_output(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out = std::move(buffered_);
  buffered_.clear();
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The marker tells a guard that still holds its output open from one that closed it, which
    // returns the plain text.
    if (left.count() <= 0) return out + "<still open>";
    pollfd p{child_.stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out + "<still open>";
    char buf[512];
    const ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

void GuardProcess::send_line(const std::string& text) {
  const std::string line = text + "\n";
  // With SIGPIPE ignored, writing to an ended guard returns -1 and ends in the exception; a
  // partial write does too.
  if (::write(child_.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("cannot write to the guard");
}

}  // namespace q72test
