#include "common/bounded_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/unique_fd.h"

namespace q72 {
namespace {

using Failure = BoundedFileRead::Failure;

BoundedFileRead failed(Failure f, int error_number = 0) {
  BoundedFileRead r;
  r.failure = f;
  r.error_number = error_number;
  return r;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

BoundedFileRead read_bounded_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking open: a FIFO at the path (or swapped in after a caller's
  // check) must not hang the reader; it is refused below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return failed(Failure::Open, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(Failure::Stat, errno);
  if (S_ISDIR(st.st_mode)) return failed(Failure::Directory);
  if (!S_ISREG(st.st_mode)) return failed(Failure::NotRegular);
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return failed(Failure::TooLarge);

  // Read to the end whatever the size said (the file may grow meanwhile),
  // one byte past the limit at most.
  BoundedFileRead r;
  r.data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const std::size_t room = max_bytes + 1 - r.data.size();
    const ssize_t n = ::read(fd.get(), buf, room < sizeof buf ? room : sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(Failure::Read, errno);
    if (n == 0) break;
    r.data.append(buf, static_cast<std::size_t>(n));
    if (r.data.size() > max_bytes) return failed(Failure::TooLarge);
  }
  return r;
}

std::string bounded_read_failure_text(const BoundedFileRead& r, std::size_t max_bytes, std::string_view not_regular) {
  switch (r.failure) {
    case Failure::None: return {};
    case Failure::Directory: return errno_text(EISDIR);
    case Failure::NotRegular: return std::string(not_regular);
    case Failure::TooLarge: return "dosya " + std::to_string(max_bytes) + " bayttan büyük";
    case Failure::Open:
    case Failure::Stat:
    case Failure::Read: break;
  }
  return errno_text(r.error_number);
}

}  // namespace q72
