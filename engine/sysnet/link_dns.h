#pragma once
// The DNS servers of the host's network link, as systemd-resolved lists them.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q72 {

inline constexpr const char* LINK_RESOLV_CONF = "/run/systemd/resolve/resolv.conf";

// The IPv4 nameserver addresses of a resolv.conf text, in file order: the
// second field of every line that begins with exactly "nameserver ", leaving
// out IPv6 entries (any ":") and loopback stubs (127.*). A nameserver line
// without an address spoils the whole file: empty.
std::vector<std::string> parse_link_dns_servers(std::string_view text);

// parse_link_dns_servers of the file, read now; empty when it is missing,
// unreadable or implausibly large. Never throws.
std::vector<std::string> link_dns_servers_from(const std::filesystem::path& resolv_conf);

// The servers of one file, re-read only when the file changed: its identity
// (device, inode), size and modification and change times are compared with
// the ones it had when it was last read. A file changed within the last
// second is re-read at every call, as a rewrite within one tick of the file
// system's clock would keep its times. Safe from any thread.
class LinkDnsServerCache {
 public:
  using Clock = std::function<timespec()>;  // wall clock, as file times are kept

  explicit LinkDnsServerCache(std::filesystem::path resolv_conf, Clock clock = {});
  std::vector<std::string> servers();
  // How often the file has been read, for those who check it is not re-read.
  long long file_reads() const;

 private:
  struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
  };
  static bool same(const Stamp& a, const Stamp& b);

  const std::filesystem::path path_;
  const Clock clock_;
  mutable std::mutex mu_;
  std::optional<Stamp> stamp_;  // of the file the list below came from, when trusted
  std::vector<std::string> servers_;
  long long reads_ = 0;
};

// The link's servers from LINK_RESOLV_CONF: what the query road asks first for
// local names and last in its plain-DNS fallback. Called for every forwarded
// query on the engine loop thread, so an unchanged file is not re-read.
// Never throws.
std::vector<std::string> link_dns_servers();

}  // namespace q72
