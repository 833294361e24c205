#pragma once
// The second half of the single-instance check. The show request over the
// status endpoint finds a running copy only while that endpoint answers; the
// lock finds it whatever the endpoint is doing: the running copy holds an
// exclusive lock on a file in the settings folder for its whole life, and
// the system lets go of it however the process ends, so a crash leaves
// nothing stale behind. One implementation per platform
// (instance_lock_posix.cpp, instance_lock_windows.cpp).
#include <filesystem>
#include <memory>
#include <string>

namespace q72 {

inline constexpr const char* INSTANCE_LOCK_FILE = "q72-instance.lock";
inline constexpr const char* ALREADY_RUNNING_UNREACHABLE_LINE =
    "[Q72 Torvel] Zaten çalışıyor; çalışan pencereye ulaşılamadı.";

class InstanceLock {
 public:
  enum class Outcome {
    Acquired,       // this process is the running copy from now on
    HeldElsewhere,  // another process holds it: a copy is running
    Unavailable,    // the lock cannot be had at all (no folder, no locks on this file system)
  };

  // Takes the lock on INSTANCE_LOCK_FILE in `dir` (created 0700 with its
  // parents when missing; the file itself 0600) without waiting. `error`
  // gets the reason of Unavailable.
  static InstanceLock acquire(const std::filesystem::path& dir);

  Outcome outcome() const { return outcome_; }
  const std::string& error() const { return error_; }

  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();  // lets go of the lock

 private:
  InstanceLock();
  struct Held;
  Outcome outcome_ = Outcome::Unavailable;
  std::string error_;
  std::unique_ptr<Held> held_;
};

}  // namespace q72
