#pragma once
// Values shared by the whole engine and the desktop interface, fixed for the
// life of the process.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/helper_protocol.h"

namespace q72 {

// The status endpoint and the DNS listeners; both only on the loopback.
inline constexpr const char* STATUS_HOST = "127.0.0.1";
inline constexpr int STATUS_PORT = 8554;
// The DNS listeners' address is the one the privileged helper's DNS guard
// redirects to and watches.
inline constexpr const char* DNS_HOST = DNS_LISTENER_HOST;
inline constexpr int DNS_PORT = DNS_LISTENER_PORT;

// Paths, computed once when the engine library loads; loading creates nothing.
extern const std::filesystem::path BASE_DIR;
extern const std::filesystem::path ASSETS_DIR;
extern const std::filesystem::path RULES_BIN_PATH;
extern const std::filesystem::path CONFIG_DIR;
extern const std::filesystem::path CONFIG_FILE;
extern const std::filesystem::path EXTRA_RULES_FILE;
extern const std::filesystem::path DNSMASQ_CONF_FILE;
extern const std::filesystem::path DNSMASQ_HOSTS_FILE;
extern const std::filesystem::path WG_CONF_FILE;
extern const std::filesystem::path COMMAND_LOG_FILE;

struct DnsProfile {
  std::string title;
  std::string description;
  std::string primary_ip;
  std::string secondary_ip;
  std::vector<std::string> doh_ips;
  std::string dot_hostname;
  std::string doh_url;
  std::string fallback_doh_url;
};

// Ordered: the settings page lists the profiles in this order.
using DnsProfileTable = std::vector<std::pair<std::string, DnsProfile>>;
extern const DnsProfileTable DNS_PROFILES;

inline constexpr const char* DEFAULT_PROFILE_KEY = "CLOUDFLARE_FAMILY";
inline constexpr const char* FALLBACK_PROFILE_KEY = "CLOUDFLARE_QUAD9_FAILOVER";

// The profile with this key, or nullptr.
const DnsProfile* find_dns_profile(const std::string& key);
bool is_dns_profile_key(const std::string& key);
// What every engine reader selects for a stored `dns_profile` value: the named
// profile, else CLOUDFLARE_QUAD9_FAILOVER.
const DnsProfile& select_dns_profile(const std::string& key);

// Local time of day "%H:%M:%S" of a wall-clock timestamp (fraction dropped).
std::string format_time_of_day(double timestamp);

struct TrafficLogEntry {
  double timestamp = 0;
  std::string domain;
  bool is_blocked = false;
  std::string protocol = "DNS";
  std::string app_name = "Sistem DNS";
  std::string reason = "Reklam/İzleyici Filtresi";
  // Given by the query log when the entry goes in, and only ever growing
  // there: it names the record, so a reader can tell a new newest entry from
  // the old one even when both say the same.
  std::uint64_t serial = 0;

  std::string formatted_time() const { return format_time_of_day(timestamp); }
};

// The per-program blocked-query counts, in the query statistics' own
// (first-seen) order.
using AppBlockedCounts = std::vector<std::pair<std::string, long long>>;

struct CommandExecLog {
  double timestamp = 0;
  std::string action_name;
  std::string command;
  int returncode = 0;
  std::string stdout_text;
  std::string stderr_text;
  double duration_ms = 0;

  std::string formatted_time() const { return format_time_of_day(timestamp); }
};

// One decimal and " ms", or "—" when the value is not above 0.
std::string format_latency_ms(double value);

// Wall-clock seconds since the epoch, with fraction.
double wall_time_now();
// The same as a clock an owner is given (tests drive theirs by hand).
using WallClock = std::function<double()>;

}  // namespace q72
