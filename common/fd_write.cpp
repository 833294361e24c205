/*
 * Loops over write() until the view is empty, dropping the bytes taken each time; empty data
 * succeeds without a call.
 */
#include "common/fd_write.h"

#include <unistd.h>

#include <cerrno>

namespace q72 {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

}  // namespace q72
