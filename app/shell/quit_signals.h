#pragma once
// SIGINT and SIGTERM end the program cleanly: the handler only records the
// request, and the GUI thread's event loop runs the clean-up and the quit
// outside the signal context. One implementation per platform
// (quit_signals_posix.cpp, quit_signals_windows.cpp).
#include <functional>
#include <memory>

namespace q72 {

class QuitSignalBridge {
 public:
  // Installs the handlers; `on_signal` runs on the thread that owns the event
  // loop (the GUI thread), once per arriving signal. Only one bridge may exist.
  explicit QuitSignalBridge(std::function<void()> on_signal);
  // Puts the previous handlers back.
  ~QuitSignalBridge();
  QuitSignalBridge(const QuitSignalBridge&) = delete;
  QuitSignalBridge& operator=(const QuitSignalBridge&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace q72
