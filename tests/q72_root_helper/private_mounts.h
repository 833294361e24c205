#pragma once
// Private views of host folders, mounted only in the sandbox's own mount
// namespace so a test may rewrite /etc/resolv.conf or /run/systemd/resolve.
#include <filesystem>
#include <string>

#include "tests/support/sandbox_env.h"

namespace q72test {

// A copy-on-write /etc: changes (renames and deletions included) land in a
// temporary folder and vanish with the object.
class PrivateEtc {
 public:
  PrivateEtc();
  ~PrivateEtc();
  PrivateEtc(const PrivateEtc&) = delete;
  PrivateEtc& operator=(const PrivateEtc&) = delete;

 private:
  TempDir dir_;
};

// An empty tmpfs over `mount_point` (which must exist).
class PrivateDir {
 public:
  explicit PrivateDir(std::filesystem::path mount_point);
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

 private:
  std::filesystem::path mount_point_;
};

}  // namespace q72test
