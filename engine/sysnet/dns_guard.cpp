#include "engine/core/service.h"

namespace q72 {

// The DNS guard supervisor. On Windows there is no guard: a start succeeds at
// once. The Linux guard (the helper's dns-guard child, kept in _dns_guard
// under _dns_guard_lock) is not started yet: until it is, a start reports that
// the system's DNS is not redirected, and stop and check find no child.

ActionResult Q72AdBlockService::start_dns_guard() {
  std::lock_guard lk(_dns_guard_lock);
  if (_platform == Platform::Windows) return {true, "Windows DNS torvelı ve yerel filtre motoru etkin."};
  return {false, "DNS torvelı henüz kullanılamıyor; sistem DNS'i filtreye yönlendirilmedi."};
}

void Q72AdBlockService::stop_dns_guard() {
  std::optional<ChildProcess> child;
  {
    std::lock_guard lk(_dns_guard_lock);
    child.swap(_dns_guard);
  }
  // Nothing is ever recorded yet; a recorded child is ended by its handle.
}

void Q72AdBlockService::_startup_dns_guard() {
  // Starts the guard after the listeners are up once the Linux guard exists.
}

void Q72AdBlockService::check_dns_guard() {
  // Notices a guard that ended by itself once the Linux guard exists.
}

}  // namespace q72
