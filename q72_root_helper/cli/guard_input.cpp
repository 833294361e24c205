#include "q72_root_helper/cli/guard_input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "common/helper_protocol.h"

namespace q72::root_helper {
namespace {

// Longer than any line the engine writes; what runs on past it without a
// line end is kept no further and can no longer be the heartbeat.
constexpr size_t LINE_MAX_BYTES = 64;

}  // namespace

TerminationSignals::TerminationSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  fd_.reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd_) throw std::system_error(errno, std::generic_category(), "signalfd");
}

GuardInput::GuardInput(int input_fd, const TerminationSignals& signals, std::function<void()> on_end)
    : input_fd_(input_fd), signal_fd_(signals.fd()), on_end_(std::move(on_end)) {
  stop_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
  thread_ = std::thread([this] { watch(); });
}

GuardInput::~GuardInput() {
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

GuardInput::Wake GuardInput::wait_until(Clock::time_point deadline, bool wake_on_line) {
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, deadline, [&] { return ended_ || (wake_on_line && line_pending_); });
  if (ended_) return Wake::Ended;
  if (wake_on_line && line_pending_) {
    line_pending_ = false;
    return Wake::Line;
  }
  return Wake::Due;
}

bool GuardInput::ended() const {
  std::lock_guard lk(mu_);
  return ended_;
}

bool GuardInput::beat_within(Clock::duration within) const {
  std::lock_guard lk(mu_);
  return last_beat_ && Clock::now() - *last_beat_ <= within;
}

void GuardInput::watch() {
  try {
    // Waits on the raw descriptor: nothing here buffers input behind poll's back.
    pollfd p[3] = {{input_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    for (;;) {
      const int n = ::poll(p, 3, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (p[2].revents) return;  // the guard is done with us: no end of ours to run
      if (p[1].revents) break;
      if (p[0].revents & (POLLNVAL | POLLERR)) break;
      if (!p[0].revents) continue;
      char buf[512];
      const ssize_t got = ::read(input_fd_, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      take_in(buf, static_cast<size_t>(got));
    }
  } catch (...) {
    // Whatever went wrong, we can no longer tell that the engine is there.
  }
  end();
}

void GuardInput::take_in(const char* data, size_t size) {
  bool beat = false;
  bool line = false;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') {
      if (partial_.size() <= LINE_MAX_BYTES) partial_.push_back(data[i]);
      continue;
    }
    (partial_ == GUARD_HEARTBEAT_LINE ? beat : line) = true;
    partial_.clear();
  }
  if (!beat && !line) return;
  {
    std::lock_guard lk(mu_);
    if (beat) last_beat_ = Clock::now();
    if (line) line_pending_ = true;
  }
  if (line) cv_.notify_all();
}

void GuardInput::end() {
  {
    std::lock_guard lk(mu_);
    if (ended_) return;
    ended_ = true;
  }
  cv_.notify_all();
  on_end_();
}

}  // namespace q72::root_helper
