#include "engine/core/change_listeners.h"

namespace q72 {

void ChangeListeners::add(std::function<void()> listener) {
  std::lock_guard lk(mu_);
  listeners_.push_back(std::move(listener));
}

void ChangeListeners::notify() const {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lk(mu_);
    copy = listeners_;
  }
  for (auto& cb : copy) {
    try {
      if (cb) cb();
    } catch (...) {
      // One broken listener must not keep the others (or the caller) from going on.
    }
  }
}

}  // namespace q72
