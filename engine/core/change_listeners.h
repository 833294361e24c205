#pragma once
// Who hears that the engine's state changed: the window hands its refresh in
// here, and every owner that changes something the window shows calls
// notify() through the callback the composition gives it.
//
// Listeners take no arguments and may be called on any thread; they must
// only hand work to their own thread. There is no removal.
#include <functional>
#include <mutex>
#include <vector>

namespace q72 {

class ChangeListeners {
 public:
  void add(std::function<void()> listener);
  // Calls every listener, in registration order, on this thread; a throwing
  // listener is skipped. The list is copied first, so no lock is held while
  // a listener runs and one added meanwhile hears the next round.
  void notify() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace q72
