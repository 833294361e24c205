#pragma once
// Qt cannot carry an exception out of a slot: a failure there is reported on
// standard error and the event loop goes on.
#include <exception>

#include <QtGlobal>

namespace q72 {

template <class F>
void run_guarded(const char* what, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    qWarning("[Q72 Torvel] %s failed: %s", what, e.what());
  } catch (...) {
    qWarning("[Q72 Torvel] %s failed", what);
  }
}

}  // namespace q72
