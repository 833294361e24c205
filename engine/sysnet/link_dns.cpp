#include "engine/sysnet/link_dns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text_util.h"
#include "common/unique_fd.h"

namespace q72 {
namespace {

// A resolver file is a few lines; anything near this size is not one.
constexpr size_t MAX_RESOLV_CONF_BYTES = 1 << 20;

// A file changed this recently may still change within the same tick of the
// file system's clock without its times moving.
constexpr time_t RACY_WINDOW_S = 1;

timespec realtime_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

bool ts_equal(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// a + RACY_WINDOW_S <= b
bool well_before(const timespec& a, const timespec& b) {
  const time_t sec = a.tv_sec + RACY_WINDOW_S;
  return sec < b.tv_sec || (sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

// The whole file through one descriptor, with the stamp of that very file;
// nullopt when it cannot be read or is too large.
std::optional<std::string> read_bounded(const std::filesystem::path& path, struct stat* st) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) return std::nullopt;
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > MAX_RESOLV_CONF_BYTES) return std::nullopt;
  }
  return text;
}

}  // namespace

std::vector<std::string> parse_link_dns_servers(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& line : split_lines(text)) {
    if (!std::string_view(line).starts_with("nameserver ")) continue;
    const std::vector<std::string> fields = split_whitespace(line);
    if (fields.size() < 2) return {};
    const std::string& addr = fields[1];
    if (addr.find(':') != std::string::npos || addr.starts_with("127.")) continue;
    out.push_back(addr);
  }
  return out;
}

std::vector<std::string> link_dns_servers_from(const std::filesystem::path& resolv_conf) {
  try {
    struct stat st {};
    const auto text = read_bounded(resolv_conf, &st);
    return text ? parse_link_dns_servers(*text) : std::vector<std::string>{};
  } catch (...) {
    return {};
  }
}

LinkDnsServerCache::LinkDnsServerCache(std::filesystem::path resolv_conf, Clock clock)
    : path_(std::move(resolv_conf)), clock_(clock ? std::move(clock) : Clock(realtime_now)) {}

bool LinkDnsServerCache::same(const Stamp& a, const Stamp& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && ts_equal(a.mtime, b.mtime) &&
         ts_equal(a.ctime, b.ctime);
}

std::vector<std::string> LinkDnsServerCache::servers() {
  try {
    std::lock_guard lk(mu_);
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
      // Gone: nothing to ask, and a file that comes back is read afresh.
      stamp_.reset();
      servers_.clear();
      return {};
    }
    const Stamp now_stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (stamp_ && same(*stamp_, now_stamp)) return servers_;

    ++reads_;
    stamp_.reset();
    const auto text = read_bounded(path_, &st);
    servers_ = text ? parse_link_dns_servers(*text) : std::vector<std::string>{};
    // The stamp is taken from the descriptor that was read, so a replacement
    // between the stat above and the open is never mistaken for the old file.
    const Stamp read_stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    const timespec now = clock_();
    if (text && well_before(read_stamp.mtime, now) && well_before(read_stamp.ctime, now)) stamp_ = read_stamp;
    return servers_;
  } catch (...) {
    return {};
  }
}

long long LinkDnsServerCache::file_reads() const {
  std::lock_guard lk(mu_);
  return reads_;
}

std::vector<std::string> link_dns_servers() {
  static LinkDnsServerCache cache(LINK_RESOLV_CONF);
  return cache.servers();
}

}  // namespace q72
