// The signal writes one byte into a pipe; a socket notifier on the pipe's
// read end wakes the event loop.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <QSocketNotifier>

#include "app/shell/quit_signals.h"
#include "common/unique_fd.h"

namespace q72 {

namespace {

// Write end of the live bridge's pipe, -1 when there is none. Global because a signal handler gets
// no context argument.
std::atomic<int> g_signal_pipe{-1};

void on_quit_signal(int signo) {
  // The write may change errno while the interrupted code is about to read its own, so the old
  // value is put back at the end.
  const int saved_errno = errno;
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(signo);
    // A full pipe already holds a pending request; losing this byte is fine.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

// Members are destroyed in reverse order, so the notifier goes before the descriptor it watches.
struct QuitSignalBridge::Impl {
  UniqueFd read_end;
  UniqueFd write_end;
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void()> on_signal;
  struct sigaction previous_int {};
  struct sigaction previous_term {};

  // Reads until the pipe is empty. Bytes that wait together give one call: three queued signals,
  // one on_signal.
  void drain() {
    char buf[64];
    bool got = false;
    while (::read(read_end.get(), buf, sizeof buf) > 0) got = true;
    if (got && on_signal) on_signal();
  }
};

QuitSignalBridge::QuitSignalBridge(std::function<void()> on_signal) : impl_(std::make_unique<Impl>()) {
  impl_->on_signal = std::move(on_signal);
  int fds[2];
  // Non-blocking on both ends: the handler must not hang on a full pipe, and drain's loop ends
  // when the pipe is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("signal pipe could not be created");
  impl_->read_end.reset(fds[0]);
  impl_->write_end.reset(fds[1]);
  // Stored before the handlers are installed, so the first signal already finds the pipe.
  g_signal_pipe.store(impl_->write_end.get());

  impl_->notifier = std::make_unique<QSocketNotifier>(impl_->read_end.get(), QSocketNotifier::Read);
  Impl* impl = impl_.get();
  QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, impl->notifier.get(), [impl] { impl->drain(); });

  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &impl_->previous_int);
  ::sigaction(SIGTERM, &sa, &impl_->previous_term);
}

QuitSignalBridge::~QuitSignalBridge() {
  ::sigaction(SIGINT, &impl_->previous_int, nullptr);
  ::sigaction(SIGTERM, &impl_->previous_term, nullptr);
  // Cleared before impl_ is destroyed, so the handler does not pick up the number of a closed
  // descriptor.
  g_signal_pipe.store(-1);
}

}  // namespace q72
#endif
