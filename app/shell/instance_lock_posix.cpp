// An flock on a file that is never removed while it is usable: removing it
// would let a third copy lock a new file of the same name while the first
// still holds the old one.
//
// Anything else at that name (a symbolic link, a FIFO, a file that is not
// the user's own 0600 one) is removed and replaced, by a start that holds
// the settings folder's own flock, which the running copy keeps for its
// whole life as well. A start that finds the folder held by a process of
// this user therefore knows a copy runs, even when that copy's file was
// swapped under it, and two starts never both replace the name, each
// locking a file the other has just taken away. A folder that others could
// ever open may be held by them too: their flock proves nothing, and the
// name is replaced all the same. Only then could two starts at the very
// same moment both get in, which is the lesser harm: otherwise none would.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/shell/instance_lock.h"
#include "common/bounded_file_read.h"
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

// The user's own regular file, which no one else can have open: one that
// was ever readable by others (restored from a backup, say) may be held open
// by them still, and their flock on it would keep every start out. Setting
// its mode now would not close what they opened.
bool usable(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
}

struct LockFile {
  UniqueFd fd;
  bool unusable = false;  // something else holds the name
  int error = 0;
};

// Never opens anything but a usable file: a FIFO would block the start and
// a device could act on being opened; a link is not followed.
LockFile open_lock_file(int folder) {
  LockFile f;
  // A name that comes and goes under a start replacing it is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Made here, it is 0600 before anyone could open it, whatever the umask.
    f.fd.reset(::openat(folder, INSTANCE_LOCK_FILE, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (f.fd) {
      ::fchmod(f.fd.get(), 0600);
      return f;
    }
    if (errno != EEXIST) break;
    struct stat st {};
    if (::fstatat(folder, INSTANCE_LOCK_FILE, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      break;
    }
    if (!usable(st)) {
      f.unusable = true;
      return f;
    }
    f.fd.reset(::openat(folder, INSTANCE_LOCK_FILE, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!f.fd) {
      if (errno == ENOENT) continue;
      f.unusable = errno == ELOOP;
      break;
    }
    if (::fstat(f.fd.get(), &st) != 0) {
      f.error = errno;
      f.fd.reset();
      return f;
    }
    if (!usable(st)) {
      f.fd.reset();
      f.unusable = true;
    }
    return f;
  }
  f.error = errno;
  return f;
}

// Removes what holds the name, looked at again now: only a start that holds
// the folder, or finds it held by others alone, ever removes or replaces it.
int remove_unusable_entry(int folder) {
  struct stat st {};
  if (::fstatat(folder, INSTANCE_LOCK_FILE, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (usable(st)) return 0;
  if (::unlinkat(folder, INSTANCE_LOCK_FILE, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    return errno;
  return 0;
}

// The effective uid of a process, from its status ("Uid:" real, effective, …).
std::optional<uid_t> effective_uid_of(const std::string& pid) {
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == "0") return std::nullopt;
  const BoundedFileRead status = read_bounded_file("/proc/" + pid + "/status", 64 * 1024);
  if (!status) return std::nullopt;
  const size_t line = status.data.find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  std::istringstream ids(status.data.substr(line + 5, status.data.find('\n', line + 1) - line - 5));
  unsigned long real = 0, effective = 0;
  if (!(ids >> real >> effective)) return std::nullopt;
  return static_cast<uid_t>(effective);
}

// Whether a process of this user holds an flock on the inode, as the
// kernel's table of locks names the holders and their status their owner.
// Only the inode's number is compared (the table gives the file system's
// own device, which a stat need not report): this user's lock on another
// file of that number counts as well, which errs towards a copy running.
// A holder that is gone or out of sight, or a table that cannot be read,
// proves nothing.
bool locked_by_this_user(ino_t inode) {
  std::ifstream table("/proc/locks");
  const std::string wanted = ":" + std::to_string(inode);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, where;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> where)) continue;
    // A waiter reads "-> FLOCK …" and holds nothing yet.
    if (kind != "FLOCK") continue;
    if (where.size() <= wanted.size() || where.compare(where.size() - wanted.size(), wanted.size(), wanted) != 0)
      continue;
    if (effective_uid_of(pid) == ::geteuid()) return true;
  }
  return false;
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
  if (file.unusable) {
    if (flock_now(folder.get(), LOCK_EX) == 0) {
      folder_locked = true;
    } else {
      if (errno != EWOULDBLOCK) return fail(lock.path_, errno);
      // Held by this user: a copy runs (its own file may have been swapped
      // under it), or another start is replacing the name right now and
      // becomes that copy. Held by others alone, it says neither.
      struct stat st {};
      if (::fstat(folder.get(), &st) != 0) return fail(dir, errno);
      if (locked_by_this_user(st.st_ino)) {
        lock.outcome_ = Outcome::HeldElsewhere;
        return lock;
      }
    }
    if (const int err = remove_unusable_entry(folder.get())) return fail(lock.path_, err);
    file = open_lock_file(folder.get());
  }
  if (!file.fd) return fail(lock.path_, file.unusable ? EEXIST : file.error);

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
