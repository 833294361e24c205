#include "engine/core/change_listeners.h"

namespace q72 {

std::uint64_t ChangeListeners::add(std::function<void()> listener) {
  std::lock_guard lk(mu_);
  const std::uint64_t id = next_id_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void ChangeListeners::remove(std::uint64_t id) {
  std::lock_guard lk(mu_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void ChangeListeners::notify() const {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lk(mu_);
    copy.reserve(listeners_.size());
    for (const auto& entry : listeners_) copy.push_back(entry.second);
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
