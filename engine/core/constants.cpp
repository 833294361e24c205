/*
 * Builds the engine's fixed paths and its DNS profile table as the library loads, and formats
 * times and latencies for display. The paths grow from two roots, the library's folder and the
 * user's home. Profile look-ups share one scan of a table that nothing changes later, so the
 * pointers and references they return stay valid while the library is in use.
 */
#include "engine/core/constants.h"

#include "common/text_util.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "engine/core/platform_dirs.h"

namespace q72 {
namespace fs = std::filesystem;

// Statics in one source file are initialised from top to bottom, so each folder must stay above
// the paths joined to it.
const fs::path BASE_DIR = engine_library_dir();
const fs::path ASSETS_DIR = BASE_DIR / "assets";
const fs::path RULES_BIN_PATH = ASSETS_DIR / "adblock_rules.bin";
const fs::path CONFIG_DIR = user_home_dir() / ".config" / "q72-vpn-adblocker";
const fs::path CONFIG_FILE = CONFIG_DIR / "config.json";
const fs::path EXTRA_RULES_FILE = CONFIG_DIR / "extra_rules.txt";
const fs::path DNSMASQ_CONF_FILE = CONFIG_DIR / "dnsmasq-q72.conf";
const fs::path DNSMASQ_HOSTS_FILE = CONFIG_DIR / "q72-blocklist.hosts";
const fs::path WG_CONF_FILE = CONFIG_DIR / "q72wg0.conf";
const fs::path COMMAND_LOG_FILE = CONFIG_DIR / "q72_commands.log";

// Entries are filled by position, and swapped strings would still compile: keep to the member
// order of DnsProfile.
const DnsProfileTable DNS_PROFILES = {
    {"CLOUDFLARE_FAMILY",
     {"Cloudflare Aile ve Güvenlik Torvelı (1.1.1.3 DoH — +18 ve Zararlı Engelli, Önerilen)",
      "Yetişkin (+18) içerik ve zararlı yazılım filtreli Aile DNS",
      "1.1.1.3",
      "1.0.0.3",
      {"1.1.1.3", "1.0.0.3"},
      "family.cloudflare-dns.com",
      "https://family.cloudflare-dns.com/dns-query",
      "https://1.1.1.1/dns-query"}},
    {"CLOUDFLARE_QUAD9_FAILOVER",
     {"Cloudflare (1.1.1.1) + Quad9 (9.9.9.9) Sansürsüz DoH/DNS",
      "Şifreli DoH çözümü ve Otomatik Failover (+18 Açık)",
      "1.1.1.1",
      "9.9.9.9",
      {"1.1.1.1", "9.9.9.9", "1.0.0.1", "149.112.112.112"},
      "one.one.one.one",
      "https://cloudflare-dns.com/dns-query",
      "https://dns.quad9.net/dns-query"}},
    {"CLOUDFLARE_SECURITY",
     {"Cloudflare Zararlı Yazılım Torvelı (1.1.1.2 DoH — +18 Açık)",
      "Cloudflare 1.1.1.2 zararlı yazılım ve oltalama engellemeli DoH DNS",
      "1.1.1.2",
      "1.0.0.2",
      {"1.1.1.2", "1.0.0.2", "9.9.9.9"},
      "security.cloudflare-dns.com",
      "https://security.cloudflare-dns.com/dns-query",
      "https://dns.quad9.net/dns-query"}},
    {"QUAD9_SECURITY",
     {"Quad9 Tehdit ve Oltalama Torvelı (9.9.9.9 DoH — +18 Açık)",
      "İsviçre merkezli zararlı yazılım ve oltalama önleyici DoH DNS",
      "9.9.9.9",
      "149.112.112.112",
      {"9.9.9.9", "149.112.112.112", "1.1.1.1"},
      "dns.quad9.net",
      "https://dns.quad9.net/dns-query",
      "https://cloudflare-dns.com/dns-query"}},
};

const DnsProfile* find_dns_profile(const std::string& key) {
  for (const auto& [k, p] : DNS_PROFILES)
    if (k == key) return &p;
  return nullptr;
}

bool is_dns_profile_key(const std::string& key) { return find_dns_profile(key) != nullptr; }

const DnsProfile& select_dns_profile(const std::string& key) {
  if (const DnsProfile* p = find_dns_profile(key)) return *p;
  // The table must keep an entry under FALLBACK_PROFILE_KEY, as this result is dereferenced
  // directly. An unknown or empty key ends here, not at DEFAULT_PROFILE_KEY.
  return *find_dns_profile(FALLBACK_PROFILE_KEY);
}

std::string format_time_of_day(double timestamp) {
  // NaN and the infinities have no time_t value; converting them would be undefined.
  if (!std::isfinite(timestamp)) return "00:00:00";
  // Floor, not truncation, keeps times before the epoch in their own second: -0.5 becomes -1, not
  // 0.
  const std::time_t t = static_cast<std::time_t>(std::floor(timestamp));
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);  // the C runtime's thread-safe form, arguments swapped
#else
  ::localtime_r(&t, &tm);
#endif
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::string format_latency_ms(double value) {
  // Negated so that NaN, for which value > 0 is false, gets the dash too.
  if (!(value > 0)) return "—";
  if (std::isinf(value)) return "inf ms";
  // Never grouped, and not the process locale's decimal point, which Qt sets.
  return format_fixed(value, 1) + " ms";
}

double wall_time_now() {
  using namespace std::chrono;
  // The double keeps the fraction: 1500 ms gives 1.5.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace q72
