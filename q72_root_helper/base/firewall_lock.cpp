/*
 * Serializes runs through an exclusive flock on a per-namespace file. acquire opens the file,
 * checks what it opened, then polls for the lock until the limit. It reports failure through the
 * returned object, so callers must test held() before changing anything.
 */
#include "q72_root_helper/base/firewall_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace q72::root_helper {
namespace {

constexpr std::chrono::milliseconds RETRY_PAUSE{20};

std::string unusable(const std::string& path, const std::string& why) {
  return "Ağ kilidi (" + path + ") kullanılamıyor: " + why;
}

}  // namespace

std::string firewall_lock_path() {
  struct stat ns {};
  if (::stat("/proc/self/ns/net", &ns) != 0) return "/run/q72-root-helper.lock";
  return "/run/q72-root-helper-net" + std::to_string(ns.st_ino) + ".lock";
}

FirewallLock FirewallLock::acquire(std::chrono::milliseconds limit, const std::string& path) {
  FirewallLock lock;
  // Never a FIFO that blocks or a device that acts on being opened.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) {
    lock.error_ = unusable(path, errno == ELOOP ? "bir sembolik bağlantı" : std::strerror(errno));
    return lock;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    lock.error_ = unusable(path, std::strerror(errno));
    return lock;
  }
  // Checked on the open descriptor, not the path, so the file examined is the very one locked
  // below.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    lock.error_ = unusable(path, "normal bir dosya değil ya da başka bir kullanıcıya ait");
    return lock;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  // A blocking flock could not honour the limit, hence polling. The attempt comes before the
  // deadline test, so a limit of 0 still tries once.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      lock.error_ = unusable(path, std::strerror(errno));
      return lock;
    }
    if (std::chrono::steady_clock::now() >= end) {
      lock.error_ = "Başka bir ağ işlemi sürüyor; işlem yapılmadı, lütfen biraz sonra tekrar deneyin.";
      return lock;
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
  // The lock lives with the open descriptor, so it moves into the result; the early returns leave
  // fd_ unset and held() false.
  lock.fd_ = std::move(fd);
  return lock;
}

}  // namespace q72::root_helper
