#pragma once
// What decides whether a copy of the program runs. The running copy holds an
// exclusive lock on a file in the settings folder for its whole life, and
// the system lets go of it however the process ends, so a crash leaves
// nothing stale behind. Whatever answers on the status port proves nothing
// (any local user can listen there); only once the lock says a copy runs is
// that copy asked to come forward. One implementation per platform
// (instance_lock_posix.cpp, instance_lock_windows.cpp).
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace q72 {

inline constexpr const char* INSTANCE_LOCK_FILE = "q72-instance.lock";
inline constexpr const char* ALREADY_RUNNING_UNREACHABLE_LINE =
    "[Q72 Torvel] Zaten çalışıyor; çalışan pencereye ulaşılamadı.";
// Why a start whose lock cannot be had at all does not go on: without it a
// second full copy could run beside the first.
inline constexpr const char* INSTANCE_LOCK_REFUSED_TEXT =
    "[Q72 Torvel] Başlatılmadı: tek kopya kilidi alınamadığından başka bir kopyanın çalışıp çalışmadığı "
    "anlaşılamıyor";

class InstanceLock {
 public:
  enum class Outcome {
    Acquired,       // this process is the running copy from now on
    HeldElsewhere,  // another process holds it: a copy is running
    Unavailable,    // the lock cannot be had at all (no folder, no locks on this file system)
  };

  // Takes the lock on INSTANCE_LOCK_FILE in `dir` (created 0700 with its
  // parents when missing; the file itself 0600) without waiting for its
  // holder. Something at that name that is not the user's own 0600 regular
  // file (a symbolic link, a FIFO, an empty folder, a file others could ever
  // open) is removed and a new file made in its place; the link's target is
  // never touched. For Unavailable, path() and error_code() say what failed.
  static InstanceLock acquire(const std::filesystem::path& dir);

  Outcome outcome() const { return outcome_; }
  const std::filesystem::path& path() const { return path_; }
  std::error_code error_code() const { return error_code_; }

  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();  // lets go of the lock

 private:
  InstanceLock();
  struct Held;
  Outcome outcome_ = Outcome::Unavailable;
  std::filesystem::path path_;
  std::error_code error_code_;
  std::unique_ptr<Held> held_;
};

}  // namespace q72
