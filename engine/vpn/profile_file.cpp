#include "engine/vpn/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/file_replace.h"
#include "common/unique_fd.h"

namespace q72 {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

}  // namespace

bool profile_entry_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string read_profile_bytes(const fs::path& p, size_t max_bytes) {
  // Non-blocking open: a FIFO at the path must not hang the caller; it is
  // refused below as not a regular file.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) throw ProfileFileError(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw ProfileFileError(errno_text(errno));
  if (S_ISDIR(st.st_mode)) throw ProfileFileError(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) throw ProfileFileError("normal bir dosya değil");
  std::string data;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ProfileFileError(errno_text(errno));
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > max_bytes)
      throw ProfileFileError("dosya " + std::to_string(max_bytes) + " bayttan büyük");
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

void replace_profile_file(const fs::path& p, std::string_view content) {
  // The new file is created 0600 and opened exclusively: the key never stands
  // in a file that others may read, not even for a moment.
  std::string error;
  if (!replace_file_contents(p, content, 0600, &error)) throw ProfileFileError(error);
}

bool create_profile_file_once(const fs::path& p, std::string_view content) {
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return false;
  if (write_all(fd.get(), content)) return true;
  ::unlink(p.c_str());
  return false;
}

}  // namespace q72
