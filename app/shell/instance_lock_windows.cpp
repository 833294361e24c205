// A named mutex of this logon session, owned by the running copy for its
// whole life; the system lets go of it however the process ends. It is not
// the launcher's mutex: that one is created only without a bypass flag, and
// by this same process, so only a name of its own tells a second copy apart.
#ifdef _WIN32
#include <windows.h>

#include "app/shell/instance_lock.h"

namespace q72 {

namespace {

constexpr const wchar_t* INSTANCE_MUTEX_NAME = L"Local\\Q72_INSTANCE_LOCK_q72-vpn-adblocker";

}  // namespace

struct InstanceLock::Held {
  HANDLE mutex = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (mutex) CloseHandle(mutex);
  }
};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

InstanceLock InstanceLock::acquire(const std::filesystem::path&) {
  InstanceLock lock;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, INSTANCE_MUTEX_NAME);
  if (!mutex) {
    lock.outcome_ = Outcome::Unavailable;
    lock.error_code_ = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return lock;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    lock.outcome_ = Outcome::HeldElsewhere;
    return lock;
  }
  lock.outcome_ = Outcome::Acquired;
  lock.held_ = std::make_unique<Held>();
  lock.held_->mutex = mutex;
  return lock;
}

}  // namespace q72
#endif
