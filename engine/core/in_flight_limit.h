#pragma once
// A cap on work in flight on the engine loop (queries being resolved, open
// connections). Work that finds the cap reached is dropped by its caller,
// so a flood costs a bounded number of sockets, timers and coroutine frames.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace q72 {

class InFlightLimit : public std::enable_shared_from_this<InFlightLimit> {
 public:
  // Held by one piece of work; gives its place back when destroyed. It keeps
  // the limit alive, so it may outlive whatever made it.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<InFlightLimit> owner) : owner_(std::move(owner)) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) noexcept = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (owner_) owner_->in_use_.fetch_sub(1);
    }

   private:
    std::shared_ptr<InFlightLimit> owner_;
  };

  static std::shared_ptr<InFlightLimit> create(std::size_t cap) {
    return std::shared_ptr<InFlightLimit>(new InFlightLimit(cap));
  }

  // A slot while fewer than `cap` are held, otherwise none.
  std::optional<Slot> try_acquire() {
    std::size_t now = in_use_.load();
    do {
      if (now >= cap_) return std::nullopt;
    } while (!in_use_.compare_exchange_weak(now, now + 1));
    return Slot(shared_from_this());
  }

  std::size_t in_use() const { return in_use_.load(); }
  std::size_t cap() const { return cap_; }

 private:
  explicit InFlightLimit(std::size_t cap) : cap_(cap) {}
  const std::size_t cap_;
  std::atomic<std::size_t> in_use_{0};
};

}  // namespace q72
