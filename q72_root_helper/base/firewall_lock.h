#pragma once
// The helper's firewall and routing changes, one run at a time. Two runs that
// rebuild the kill switch side by side each delete and recreate the other's
// chain, and their answers then say nothing about what is in force; holding
// this lock from the first change to the answer makes every answer true when
// it is written.
#include <chrono>
#include <string>

#include "common/unique_fd.h"

namespace q72::root_helper {

// In /run, where only root creates files: no other user can have put a link
// or a file of their own at this name. One per network namespace, since
// each has a firewall of its own: "/run/q72-root-helper-net<inode of
// /proc/self/ns/net>.lock", or "/run/q72-root-helper.lock" when that cannot
// be read.
std::string firewall_lock_path();
// Below the engine's time limit for a helper run, so a run that waited in
// vain still answers.
inline constexpr std::chrono::milliseconds FIREWALL_LOCK_WAIT{15000};

class FirewallLock {
 public:
  // Waits up to `limit` for the lock on `path` (created 0600 when missing; a
  // link, anything but a regular file or a file of another owner is never
  // used).
  static FirewallLock acquire(std::chrono::milliseconds limit = FIREWALL_LOCK_WAIT,
                              const std::string& path = firewall_lock_path());

  bool held() const { return static_cast<bool>(fd_); }
  // Why it is not held, in Turkish, for the action's answer.
  const std::string& error() const { return error_; }

 private:
  UniqueFd fd_;
  std::string error_;
};

}  // namespace q72::root_helper
