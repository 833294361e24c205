// An flock on a file that is never removed: removing it would let a third
// copy lock a new file of the same name while the first still holds the old
// one.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/shell/instance_lock.h"
#include "common/unique_fd.h"

namespace q72 {

struct InstanceLock::Held {
  UniqueFd fd;
};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

InstanceLock InstanceLock::acquire(const std::filesystem::path& dir) {
  InstanceLock lock;
  const auto fail = [&](const std::string& what, int err) {
    lock.outcome_ = Outcome::Unavailable;
    lock.error_ = what + ": " + std::strerror(err);
    return std::move(lock);
  };
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(dir.string(), ec.value());
    ::chmod(dir.c_str(), 0700);
  }
  const std::filesystem::path path = dir / INSTANCE_LOCK_FILE;
  // Not a path a symbolic link could send elsewhere, and never a FIFO or a
  // device that would block the start.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return fail(path.string(), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(path.string(), errno);
  if (!S_ISREG(st.st_mode)) return fail(path.string(), EINVAL);
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) ::fchmod(fd.get(), 0600);
  int r;
  while ((r = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    if (errno == EWOULDBLOCK) {
      lock.outcome_ = Outcome::HeldElsewhere;
      return lock;
    }
    return fail(path.string(), errno);
  }
  lock.outcome_ = Outcome::Acquired;
  lock.held_ = std::make_unique<Held>();
  lock.held_->fd = std::move(fd);
  return lock;
}

}  // namespace q72
#endif
