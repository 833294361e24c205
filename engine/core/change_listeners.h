#pragma once
// Who hears that the engine's state changed: the window hands its refresh in
// here, and every owner that changes something the window shows holds it by
// reference and calls notify().
//
// Listeners take no arguments and may be called on any thread; they must
// only hand work to their own thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace q72 {

class ChangeListeners {
 public:
  // Returns the listener's number for remove(); numbers are never reused.
  std::uint64_t add(std::function<void()> listener);
  // Takes the listener out; an unknown number changes nothing. A round that
  // already copied the list on another thread may still call it once.
  void remove(std::uint64_t id);
  // Calls every listener, in registration order, on this thread; a throwing
  // listener is skipped. The list is copied first, so no lock is held while
  // a listener runs and one added meanwhile hears the next round.
  void notify() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
};

}  // namespace q72
