#pragma once
// A log of the newest entries first, shared between threads: every change and
// every read is one short locked step, and readers get a copy. Entries with a
// `serial` field get the next number as they go in; the count survives
// clear(), so no number is ever handed out twice.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace q72 {

template <class T>
class BoundedLog {
 public:
  explicit BoundedLog(size_t capacity) : capacity_(capacity) {}

  void push_front(T item) {
    std::lock_guard lk(mu_);
    insert_locked(std::move(item));
  }

  // Adds `item` unless is_repeat(newest) says the newest entry already stands
  // for it; the test and the insertion are one step. True when added.
  template <class F>
  bool push_front_unless(F&& is_repeat, T item) {
    std::lock_guard lk(mu_);
    if (!items_.empty() && is_repeat(items_.front())) return false;
    insert_locked(std::move(item));
    return true;
  }

  std::vector<T> snapshot() const {
    std::lock_guard lk(mu_);
    return std::vector<T>(items_.begin(), items_.end());
  }

  std::optional<T> newest() const {
    std::lock_guard lk(mu_);
    if (items_.empty()) return std::nullopt;
    return items_.front();
  }

  void clear() {
    std::lock_guard lk(mu_);
    items_.clear();
  }

  size_t size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }

  size_t capacity() const { return capacity_; }

 private:
  void insert_locked(T item) {
    if constexpr (requires { item.serial = std::uint64_t{}; }) item.serial = ++last_serial_;
    items_.push_front(std::move(item));
    while (items_.size() > capacity_) items_.pop_back();
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::deque<T> items_;
  std::uint64_t last_serial_ = 0;
};

}  // namespace q72
