#include "engine/vpn/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bounded_file_read.h"
#include "common/fd_write.h"
#include "common/file_replace.h"
#include "common/unique_fd.h"

namespace q72 {
namespace fs = std::filesystem;
bool profile_entry_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string read_profile_bytes(const fs::path& p, size_t max_bytes) {
  BoundedFileRead r = read_bounded_file(p, max_bytes);
  if (!r) throw ProfileFileError(bounded_read_failure_text(r, max_bytes, "normal bir dosya değil"));
  return std::move(r.data);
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
