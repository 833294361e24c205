#include "common/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/fd_write.h"
#include "common/unique_fd.h"

namespace q72 {
namespace {

bool fail(std::string* error, int err) {
  if (error != nullptr) *error = std::strerror(err);
  return false;
}

}  // namespace

bool replace_file_contents(const std::filesystem::path& path, std::string_view content, mode_t mode,
                           std::string* error) {
  static std::atomic<unsigned> counter{0};
  // Hidden, and unique per process and call, so two writers of the same file
  // never share a temporary file; the last rename wins with a whole copy.
  // (Appended in place: GCC 12 warns falsely about a chain of operator+ here
  // in optimised builds.)
  std::string name = ".";
  name.append(path.filename().string())
      .append(".tmp.")
      .append(std::to_string(::getpid()))
      .append(".")
      .append(std::to_string(counter.fetch_add(1)));
  std::filesystem::path tmp = path;
  tmp.replace_filename(name);
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(error, errno);
  const auto abandon = [&] {
    const int err = errno;
    fd.reset();
    ::unlink(tmp.c_str());
    return fail(error, err);
  };
  if (::fchmod(fd.get(), mode) != 0) return abandon();
  if (!write_all(fd.get(), content)) return abandon();
  if (::fdatasync(fd.get()) != 0) return abandon();
  if (::close(fd.release()) != 0) return abandon();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon();
  return true;
}

}  // namespace q72
