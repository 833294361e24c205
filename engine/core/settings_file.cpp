#include "engine/core/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/bounded_file_read.h"

namespace q72 {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;
using Outcome = SettingsFileRead::Outcome;

struct TooDeep {};

SettingsFileRead result(Outcome o, std::string reason) {
  SettingsFileRead r;
  r.outcome = o;
  r.reason = std::move(reason);
  return r;
}

// A link whose target is gone or loops can never be read; anything else that
// stops an open (permission, descriptors, memory, I/O) may pass.
Outcome open_failure_kind(int err) { return err == ENOENT || err == ELOOP ? Outcome::Unusable : Outcome::Unreachable; }

std::string open_failure_reason(int err) {
  if (err == ENOENT) return "bağlantının hedefi yok";
  if (err == ELOOP) return "bağlantılar döngü oluşturuyor";
  return std::strerror(err);
}

std::string size_reason(std::size_t max_bytes) {
  return "dosya " + std::to_string(max_bytes) + " bayttan büyük";
}

}  // namespace

SettingsFileRead read_settings_file(const fs::path& file, std::size_t max_bytes, int max_depth) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return result(Outcome::Missing, "");
    return result(Outcome::Unreachable, std::strerror(errno));
  }
  // Looked at before opening, so nothing but a regular file is ever opened:
  // opening a FIFO or a device can block or have effects of its own.
  if (::stat(file.c_str(), &st) != 0) {
    const int err = errno;
    return result(open_failure_kind(err), open_failure_reason(err));
  }
  if (!S_ISREG(st.st_mode)) return result(Outcome::Unusable, "normal bir dosya değil");

  // Opened without blocking in case it was swapped for a FIFO since the check above.
  const BoundedFileRead read = read_bounded_file(file, max_bytes);
  switch (read.failure) {
    case BoundedFileRead::Failure::None: break;
    case BoundedFileRead::Failure::Open:
      return result(open_failure_kind(read.error_number), open_failure_reason(read.error_number));
    case BoundedFileRead::Failure::Stat:
    case BoundedFileRead::Failure::Read: return result(Outcome::Unreachable, std::strerror(read.error_number));
    case BoundedFileRead::Failure::Directory:
    case BoundedFileRead::Failure::NotRegular: return result(Outcome::Unusable, "normal bir dosya değil");
    case BoundedFileRead::Failure::TooLarge: return result(Outcome::Unusable, size_reason(max_bytes));
  }
  const std::string& text = read.data;

  // The callback sees every container as it opens, with the number of
  // containers around it, and stops the parse at the first one too deep.
  const Json::parser_callback_t depth_guard = [max_depth](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_depth)
      throw TooDeep{};
    return true;
  };
  SettingsFileRead r;
  try {
    r.document = Json::parse(text, depth_guard);
  } catch (const TooDeep&) {
    return result(Outcome::Unusable, "iç içe " + std::to_string(max_depth) + " düzeyden derin");
  } catch (const Json::exception& e) {
    return result(Outcome::Unusable, std::string("geçerli JSON değil: ") + e.what());
  }
  if (!r.document.is_object()) return result(Outcome::Unusable, "bir JSON nesnesi değil");
  r.outcome = Outcome::Loaded;
  return r;
}

std::optional<fs::path> keep_bad_settings_copy(const fs::path& file, std::time_t now, std::string* error) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = file.filename().string() + ".bad-" + stamp;
  int err = EEXIST;
  for (int n = 1; n <= 100; ++n) {
    fs::path copy = file;
    copy.replace_filename(n == 1 ? base : base + "-" + std::to_string(n));
    // A copy left by an earlier start is never replaced.
    int rc = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename.
      struct stat st {};
      if (::lstat(copy.c_str(), &st) == 0) {
        errno = EEXIST;
      } else {
        rc = ::rename(file.c_str(), copy.c_str());
      }
    }
    if (rc == 0) {
      struct stat st {};
      if (::lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(copy.c_str(), 0600);
      return copy;
    }
    err = errno;
    if (err != EEXIST) break;
  }
  if (error) *error = std::strerror(err);
  return std::nullopt;
}

}  // namespace q72
