// Windows has no pipe a handler may write to safely; the handler sets a flag
// and a short timer on the GUI thread looks at it.
#ifdef _WIN32
#include <atomic>
#include <csignal>

#include <QTimer>

#include "app/shell/quit_signals.h"

namespace q72 {

namespace {

std::atomic<int> g_pending{0};

void on_quit_signal(int signo) {
  g_pending.fetch_add(1);
  std::signal(signo, on_quit_signal);  // the CRT resets the handler before calling it
}

}  // namespace

struct QuitSignalBridge::Impl {
  QTimer timer;
  std::function<void()> on_signal;
  void (*previous_int)(int) = SIG_DFL;
  void (*previous_term)(int) = SIG_DFL;
};

QuitSignalBridge::QuitSignalBridge(std::function<void()> on_signal) : impl_(std::make_unique<Impl>()) {
  impl_->on_signal = std::move(on_signal);
  Impl* impl = impl_.get();
  QObject::connect(&impl->timer, &QTimer::timeout, &impl->timer, [impl] {
    if (g_pending.exchange(0) > 0 && impl->on_signal) impl->on_signal();
  });
  impl->timer.start(100);
  impl->previous_int = std::signal(SIGINT, on_quit_signal);
  impl->previous_term = std::signal(SIGTERM, on_quit_signal);
}

QuitSignalBridge::~QuitSignalBridge() {
  std::signal(SIGINT, impl_->previous_int);
  std::signal(SIGTERM, impl_->previous_term);
}

}  // namespace q72
#endif
