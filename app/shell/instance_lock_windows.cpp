// On Windows the launcher's named mutex keeps a second copy out before the
// interface starts; there is nothing left for the lock to do.
#ifdef _WIN32
#include "app/shell/instance_lock.h"

namespace q72 {

struct InstanceLock::Held {};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

InstanceLock InstanceLock::acquire(const std::filesystem::path&) {
  InstanceLock lock;
  lock.outcome_ = Outcome::Acquired;
  return lock;
}

}  // namespace q72
#endif
