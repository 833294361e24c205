#pragma once
// A log of the newest entries first, shared between threads: every change and
// every read is one short locked step, and readers get a copy. The entries
// live in a ring of `capacity` slots, so once the log is full a new entry
// takes the oldest one's slot, and push_front_unless_fill writes into that
// slot in place: a busy log reuses its strings' memory instead of
// allocating for every entry. Entries with a `serial` field get the next
// number as they go in; the count survives clear(), so no number is ever
// handed out twice.
#include <cstddef>
#include <cstdint>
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
    if (T* slot = next_slot_locked()) stamp_locked(*slot = std::move(item));
  }

  // Adds `item` unless is_repeat(newest) says the newest entry already stands
  // for it; the test and the insertion are one step. True when added.
  template <class F>
  bool push_front_unless(F&& is_repeat, T item) {
    std::lock_guard lk(mu_);
    if (count_ > 0 && is_repeat(ring_[head_])) return false;
    if (T* slot = next_slot_locked()) stamp_locked(*slot = std::move(item));
    return true;
  }

  // The same, but the new entry is written by fill(T&) into its slot, which
  // holds a recycled entry (or a default one while the log is filling):
  // fill must set every field.
  template <class Repeat, class Fill>
  bool push_front_unless_fill(Repeat&& is_repeat, Fill&& fill) {
    std::lock_guard lk(mu_);
    if (count_ > 0 && is_repeat(ring_[head_])) return false;
    if (T* slot = next_slot_locked()) {
      fill(*slot);
      stamp_locked(*slot);
    }
    return true;
  }

  std::vector<T> snapshot() const {
    std::lock_guard lk(mu_);
    std::vector<T> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) out.push_back(ring_[(head_ + i) % capacity_]);
    return out;
  }

  std::optional<T> newest() const {
    std::lock_guard lk(mu_);
    if (count_ == 0) return std::nullopt;
    return ring_[head_];
  }

  // Drops every entry and the memory they held.
  void clear() {
    std::vector<T> dropped;
    {
      std::lock_guard lk(mu_);
      dropped.swap(ring_);
      head_ = 0;
      count_ = 0;
    }
  }

  size_t size() const {
    std::lock_guard lk(mu_);
    return count_;
  }

  size_t capacity() const { return capacity_; }

 private:
  void stamp_locked(T& entry) {
    if constexpr (requires { entry.serial = std::uint64_t{}; }) entry.serial = ++last_serial_;
  }

  // The slot the new newest entry goes into: the one in front of the newest,
  // which once the ring is full is the oldest entry's.
  T* next_slot_locked() {
    if (capacity_ == 0) return nullptr;
    // Laid out once, and again after a clear (count_ is 0 then).
    if (ring_.size() != capacity_) {
      ring_.resize(capacity_);
      head_ = 0;
    }
    head_ = (head_ + capacity_ - 1) % capacity_;
    if (count_ < capacity_) ++count_;
    return &ring_[head_];
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::vector<T> ring_;
  size_t head_ = 0;   // the newest entry
  size_t count_ = 0;  // entries held, newest first from head_
  std::uint64_t last_serial_ = 0;
};

}  // namespace q72
