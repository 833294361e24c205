/*
 * Repeats write(2) until the whole text is out, carrying on after short writes and EINTR; empty
 * text succeeds at once.
 */
#include "q72_root_helper/cli/output.h"

#include <unistd.h>

#include <cerrno>

namespace q72::root_helper {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace q72::root_helper
