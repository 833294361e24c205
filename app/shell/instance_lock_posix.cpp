// An flock on a file that is never removed while it is usable: removing it
// would let a third copy lock a new file of the same name while the first
// still holds the old one.
//
// Something else at that name (a symbolic link, a FIFO) is removed and
// replaced, but only by a start that holds the settings folder's own flock,
// which the running copy keeps for its whole life as well. A start that
// finds the folder held therefore knows a copy runs, even when that copy's
// file was swapped for a link under it, and two starts never both replace
// the name, each locking a file the other has just taken away.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/shell/instance_lock.h"
#include "common/unique_fd.h"

namespace q72 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a copy that has just taken its lock waits for a start that holds
// the folder while it looks at the name (a matter of microseconds).
constexpr auto FOLDER_LOCK_WAIT = 1s;

int flock_now(int fd, int op) {
  int r;
  while ((r = ::flock(fd, op | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return r;
}

bool lock_folder_within(int folder, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (flock_now(folder, LOCK_EX) != 0) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct LockFile {
  UniqueFd fd;
  bool not_regular = false;  // something else holds the name
  int error = 0;
};

// Never opens anything but a regular file: a FIFO would block the start and
// a device could act on being opened; a link is not followed.
LockFile open_lock_file(int folder) {
  LockFile f;
  struct stat st {};
  if (::fstatat(folder, INSTANCE_LOCK_FILE, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    f.not_regular = true;
    return f;
  }
  f.fd.reset(::openat(folder, INSTANCE_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!f.fd) {
    f.not_regular = errno == ELOOP;
    f.error = errno;
    return f;
  }
  if (::fstat(f.fd.get(), &st) != 0) {
    f.error = errno;
    f.fd.reset();
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    f.fd.reset();
    f.not_regular = true;
    return f;
  }
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) ::fchmod(f.fd.get(), 0600);
  return f;
}

// Removes what holds the name, looked at again now that the folder is ours:
// only a start holding the folder ever removes or replaces it.
int remove_unusable_entry(int folder) {
  struct stat st {};
  if (::fstatat(folder, INSTANCE_LOCK_FILE, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISREG(st.st_mode)) return 0;
  if (::unlinkat(folder, INSTANCE_LOCK_FILE, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    return errno;
  return 0;
}

}  // namespace

struct InstanceLock::Held {
  UniqueFd file;
  UniqueFd folder;  // locked too where the file system allows it
};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

InstanceLock InstanceLock::acquire(const fs::path& dir) {
  InstanceLock lock;
  lock.path_ = dir / INSTANCE_LOCK_FILE;
  const auto fail = [&](const fs::path& where, int err) {
    lock.outcome_ = Outcome::Unavailable;
    lock.path_ = where;
    lock.error_code_ = std::error_code(err, std::generic_category());
    return std::move(lock);
  };
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail(dir, ec.value());
    ::chmod(dir.c_str(), 0700);
  }
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(dir, errno);

  bool folder_locked = false;
  LockFile file = open_lock_file(folder.get());
  if (file.not_regular) {
    if (flock_now(folder.get(), LOCK_EX) != 0) {
      // Held: a copy runs (its own file may have been swapped under it), or
      // another start is replacing the name right now and becomes that copy.
      if (errno == EWOULDBLOCK) {
        lock.outcome_ = Outcome::HeldElsewhere;
        return lock;
      }
      return fail(lock.path_, errno);
    }
    folder_locked = true;
    if (const int err = remove_unusable_entry(folder.get())) return fail(lock.path_, err);
    file = open_lock_file(folder.get());
  }
  if (!file.fd) return fail(lock.path_, file.not_regular ? EEXIST : file.error);

  if (flock_now(file.fd.get(), LOCK_EX) != 0) {
    if (errno == EWOULDBLOCK) {
      lock.outcome_ = Outcome::HeldElsewhere;
      return lock;
    }
    return fail(lock.path_, errno);
  }
  // A file system without locks on folders (NFS) still has the file's.
  if (!folder_locked) folder_locked = lock_folder_within(folder.get(), FOLDER_LOCK_WAIT);
  lock.outcome_ = Outcome::Acquired;
  lock.held_ = std::make_unique<Held>();
  lock.held_->file = std::move(file.fd);
  if (folder_locked) lock.held_->folder = std::move(folder);
  return lock;
}

}  // namespace q72
#endif
