#pragma once
// A cap on queries being resolved at once on the engine loop, so a flood
// costs a bounded number of sockets, timers and coroutine frames. Queries an
// upstream is slow to answer (a name whose servers do not reply keeps a
// query for seconds) must not keep fresh ones from going upstream, and a
// burst of ordinary queries must not have its work thrown away. So, as in
// Unbound's num-queries-per-thread with jostle-timeout: half of the places
// run to completion; once every place is taken, a newcomer takes over the
// place of the oldest query of the other half if that one has waited longer
// than JOSTLE_AFTER, a normal round trip. Its task is cancelled and sends
// nothing, as for a query no upstream answered. When no such place is
// there, the newcomer is dropped and its client asks again.
//
// The numbers: the jostled half frees at most (cap - cap / 2) places per
// JOSTLE_AFTER, so a flood of slow queries at a given rate leaves a
// newcomer its place for sure only while that rate stays below it (512
// places per 200 ms, 2,560 a second, at the default cap of 1,024), and each
// newcomer then has at least JOSTLE_AFTER for its answer.
//
// A flood of fresh names under one domain (whose servers do not answer) is
// what another local user can send most cheaply, so one group of queries
// (the caller names it: the domain) holds at most its share of the places
// (a quarter, unless told otherwise), as BIND's fetches-per-zone does:
// beyond that its newcomers are dropped before any work is spent on them,
// whatever the rest of the places hold, and every other domain keeps the
// rest.
//
// All of it runs on the engine loop thread.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/cancellation_signal.hpp>

namespace q72 {

class InFlightLimit : public std::enable_shared_from_this<InFlightLimit> {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // One normal round trip to an upstream.
  static constexpr std::chrono::milliseconds JOSTLE_AFTER{200};

 private:
  struct Entry {
    // Ends the query's task when it gives way. Shared with that task's
    // completion handler, which must keep it alive until the task is gone.
    std::shared_ptr<asio::cancellation_signal> cancel;
    Clock::time_point since;
    std::string group;
    bool runs_to_completion = false;
    bool gave_way = false;  // no longer counted
  };
  using Entries = std::list<Entry>;

 public:
  // Held by one query's task; gives its place back when destroyed. It keeps
  // the limit alive, so it may outlive whatever made it.
  class Slot {
   public:
    Slot(Slot&& o) noexcept : owner_(std::move(o.owner_)), entry_(o.entry_) {}
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (owner_) owner_->give_back(entry_);
    }

    // The signal that cancels the task when its place is wanted; whoever
    // starts the task binds it to the task's completion.
    const std::shared_ptr<asio::cancellation_signal>& cancellation() const { return entry_->cancel; }
    // Whether the query keeps its place whatever comes after it.
    bool runs_to_completion() const { return entry_->runs_to_completion; }

   private:
    friend class InFlightLimit;
    Slot(std::shared_ptr<InFlightLimit> owner, Entries::iterator entry) : owner_(std::move(owner)), entry_(entry) {}
    std::shared_ptr<InFlightLimit> owner_;
    Entries::iterator entry_;
  };

  // `cap` is at least 1, a group's share too; 0 gives it a quarter of the
  // places. `now`: the clock the waits are measured by; empty: the steady
  // clock.
  static std::shared_ptr<InFlightLimit> create(std::size_t cap, std::size_t group_share = 0, Now now = {}) {
    return std::shared_ptr<InFlightLimit>(new InFlightLimit(cap, group_share, std::move(now)));
  }

  // A place for a query of `group`: none while the group holds its share;
  // when all are taken, the one of the oldest query that may give way and
  // has waited longer than JOSTLE_AFTER (it is cancelled), else none.
  std::optional<Slot> acquire(std::string_view group = {}) {
    auto held = group_places_.find(group);
    if (held != group_places_.end() && held->second >= group_share_) return std::nullopt;
    const Clock::time_point now = now_();
    if (in_use_ >= cap_ && !jostle_oldest(now - JOSTLE_AFTER)) return std::nullopt;
    if (held == group_places_.end()) held = group_places_.emplace(std::string(group), 0).first;
    ++held->second;
    const bool completes = completing_ < cap_ / 2;
    Entries& list = completes ? completing_entries_ : jostle_entries_;
    list.push_back(Entry{std::make_shared<asio::cancellation_signal>(), now, held->first, completes});
    ++in_use_;
    if (completes) ++completing_;
    return Slot(shared_from_this(), std::prev(list.end()));
  }

  std::size_t in_use() const { return in_use_; }
  std::size_t cap() const { return cap_; }

 private:
  InFlightLimit(std::size_t cap, std::size_t group_share, Now now)
      : cap_(cap < 1 ? 1 : cap),
        group_share_(std::max<std::size_t>(1, group_share ? group_share : cap_ / 4)),
        now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

  // Cancels the oldest query that may give way if it took its place before
  // `waited_since`.
  bool jostle_oldest(Clock::time_point waited_since) {
    for (Entry& e : jostle_entries_) {
      if (e.gave_way) continue;
      if (e.since > waited_since) return false;
      e.gave_way = true;
      --in_use_;
      release_group(e.group);
      // Only handlers are queued from here; the task ends on a later turn
      // of the loop, and its place is no longer counted from now on.
      e.cancel->emit(asio::cancellation_type::terminal);
      return true;
    }
    return false;
  }

  void release_group(const std::string& group) {
    auto held = group_places_.find(group);
    if (held != group_places_.end() && --held->second == 0) group_places_.erase(held);
  }

  void give_back(Entries::iterator entry) {
    if (!entry->gave_way) {
      --in_use_;
      release_group(entry->group);
    }
    if (entry->runs_to_completion) {
      --completing_;
      completing_entries_.erase(entry);
    } else {
      jostle_entries_.erase(entry);
    }
  }

  // Heterogeneous lookup, so a group is looked up without a copy of its name.
  struct GroupHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const std::size_t cap_;
  const std::size_t group_share_;
  const Now now_;
  std::unordered_map<std::string, std::size_t, GroupHash, std::equal_to<>> group_places_;  // counted places
  std::size_t in_use_ = 0;
  std::size_t completing_ = 0;  // places of the half that runs to completion
  // In the order the places were taken.
  Entries completing_entries_;
  Entries jostle_entries_;
};

}  // namespace q72
