#pragma once
// A cap on queries being resolved at once on the engine loop, so a flood
// costs a bounded number of sockets, timers and coroutine frames. Queries an
// upstream is slow to answer (a name whose servers do not reply keeps a
// query for well over ten seconds) must not keep fresh ones from going
// upstream: at the cap the query that has held its place longest gives way
// to the newcomer, once it has waited SLOW_AFTER on its upstream; its task is
// cancelled and sends nothing, as for a query no upstream answered. While
// every place is held by fresh queries (a burst, not slow ones), the
// newcomer is the one dropped instead, and its client asks again: work that
// is about to be answered is not thrown away. All of it runs on the engine
// loop thread.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>

#include <asio/cancellation_signal.hpp>

namespace q72 {

class InFlightLimit : public std::enable_shared_from_this<InFlightLimit> {
  using Clock = std::chrono::steady_clock;
  struct Entry {
    // Ends the query's task when it gives way. Shared with that task's
    // completion handler, which must keep it alive until the task is gone.
    std::shared_ptr<asio::cancellation_signal> cancel;
    Clock::time_point since;
    bool gave_way = false;  // no longer counted
  };

 public:
  // Far beyond what an upstream that answers takes, well within what one
  // that does not answer holds a query.
  static constexpr std::chrono::milliseconds SLOW_AFTER{1000};

  // Held by one query's task; gives its place back when destroyed. It keeps
  // the limit alive, so it may outlive whatever made it.
  class Slot {
   public:
    Slot(Slot&& o) noexcept : owner_(std::move(o.owner_)), entry_(o.entry_) {}
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (!owner_) return;
      if (!entry_->gave_way) --owner_->in_use_;
      owner_->entries_.erase(entry_);
    }

    // The signal that cancels the task when its place is wanted; whoever
    // starts the task binds it to the task's completion.
    const std::shared_ptr<asio::cancellation_signal>& cancellation() const { return entry_->cancel; }

   private:
    friend class InFlightLimit;
    Slot(std::shared_ptr<InFlightLimit> owner, std::list<Entry>::iterator entry)
        : owner_(std::move(owner)), entry_(entry) {}
    std::shared_ptr<InFlightLimit> owner_;
    std::list<Entry>::iterator entry_;
  };

  // `cap` is at least 1.
  static std::shared_ptr<InFlightLimit> create(std::size_t cap) {
    return std::shared_ptr<InFlightLimit>(new InFlightLimit(cap));
  }

  // A place; when all are taken, the one of the oldest holder if that one is
  // slow (it is cancelled), else none.
  std::optional<Slot> acquire() {
    const Clock::time_point now = Clock::now();
    if (in_use_ >= cap_ && !cancel_longest_held(now - SLOW_AFTER)) return std::nullopt;
    entries_.push_back(Entry{std::make_shared<asio::cancellation_signal>(), now});
    ++in_use_;
    return Slot(shared_from_this(), std::prev(entries_.end()));
  }

  std::size_t in_use() const { return in_use_; }
  std::size_t cap() const { return cap_; }

 private:
  explicit InFlightLimit(std::size_t cap) : cap_(cap < 1 ? 1 : cap) {}

  // Cancels the oldest holder if it took its place before `slow_since`.
  bool cancel_longest_held(Clock::time_point slow_since) {
    for (Entry& e : entries_) {
      if (e.gave_way) continue;
      if (e.since > slow_since) return false;
      e.gave_way = true;
      --in_use_;
      // Only handlers are queued from here; the task ends on a later turn
      // of the loop, and its place is no longer counted from now on.
      e.cancel->emit(asio::cancellation_type::terminal);
      return true;
    }
    return false;
  }

  const std::size_t cap_;
  std::size_t in_use_ = 0;
  std::list<Entry> entries_;  // in the order the places were taken
};

}  // namespace q72
