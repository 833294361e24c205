/*
 * Covers a host folder with a mount for an object's lifetime: the constructor checks for the
 * sandbox before it mounts an overlay or a tmpfs, and the destructor detaches it.
 */
#include "tests/q72_root_helper/private_mounts.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace q72test {

PrivateEtc::PrivateEtc() {
  require_sandbox();
  std::filesystem::create_directories(dir_ / "upper");
  // Overlayfs wants this folder on the same file system as upper.
  std::filesystem::create_directories(dir_ / "work");
  const std::string opts =
      "lowerdir=/etc,upperdir=" + (dir_ / "upper").string() + ",workdir=" + (dir_ / "work").string();
  if (::mount("overlay", "/etc", "overlay", 0, opts.c_str()) != 0)
    throw std::runtime_error(std::string("overlay on /etc: ") + std::strerror(errno));
}

// A lazy unmount works even while files below /etc are still open.
PrivateEtc::~PrivateEtc() { ::umount2("/etc", MNT_DETACH); }

PrivateDir::PrivateDir(std::filesystem::path mount_point) : mount_point_(std::move(mount_point)) {
  require_sandbox();
  if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "mode=0755") != 0)
    throw std::runtime_error("tmpfs on " + mount_point_.string() + ": " + std::strerror(errno));
}

PrivateDir::~PrivateDir() { ::umount2(mount_point_.c_str(), MNT_DETACH); }

}  // namespace q72test
