#pragma once
// Qt cannot carry an exception out of a slot: a failure there is reported on
// standard error and the event loop goes on.
#include <exception>
#include <string>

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

// For work that runs every second: a failure is reported once, when it first
// shows, and not again while the same failure repeats; a run that succeeds
// (or a different failure) makes the next one reported again.
class RepeatQuietReporter {
 public:
  // True when f ran without throwing.
  template <class F>
  bool run(const char* what, F&& f) noexcept {
    try {
      f();
      last_failure_.clear();
      return true;
    } catch (const std::exception& e) {
      report(what, e.what());
    } catch (...) {
      report(what, "unknown failure");
    }
    return false;
  }

  // How many failures were written out (for tests).
  int reported() const { return reported_; }

 private:
  void report(const char* what, const char* detail) noexcept {
    try {
      const std::string text = std::string(what) + ": " + detail;
      if (text == last_failure_) return;
      last_failure_ = text;
    } catch (...) {
    }
    ++reported_;
    qWarning("[Q72 Torvel] %s failed: %s", what, detail);
  }

  std::string last_failure_;
  int reported_ = 0;
};

}  // namespace q72
