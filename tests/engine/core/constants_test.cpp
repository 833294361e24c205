/*
 * Pins the values and text formats that the engine's constants, DNS profile table, log records and
 * default lists expose. The formatting tests feed fixed numbers through the latency and
 * time-of-day helpers and compare whole strings, so rounding, units and placeholders are all part
 * of the contract. The table tests check order as well as content, because entries are addressed
 * by index here. The locale test puts back the numeric locale it changes, while the time test sets
 * the process time zone and leaves it set.
 */
#include "engine/core/constants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "engine/core/default_whitelist.h"
#include "engine/core/split_tunnel_defaults.h"

using namespace q72;

TEST(FormatLatency, Table) {
  struct Case {
    double in;
    const char* out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negatives, NaN and minus infinity give the dash, but plus infinity is printed. Any
  // positive value gets one decimal, so 0.04 reads "0.0 ms" and not a dash. 0.25 and 0.75 are
  // exact in binary, so they are true ties and go to the even digit: 0.2 and 0.8. 0.05 is stored
  // slightly above its decimal value and rounds up to 0.1.
  const Case cases[] = {
      {0, "—"},          {-3.5, "—"},          {nan, "—"},           {0.04, "0.0 ms"},
      {0.05, "0.1 ms"},  {0.25, "0.2 ms"},     {0.75, "0.8 ms"},     {41.96, "42.0 ms"},
      {1500, "1500.0 ms"}, {inf, "inf ms"},    {-inf, "—"},          {12345678.0, "12345678.0 ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_latency_ms(c.in), c.out) << c.in;
}

TEST(FormatLatency, IgnoresProcessLocale) {
  // Qt sets the process locale from the environment; a comma locale must not leak in.
  const char* prev = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string the pointer refers to.
  std::string saved = prev ? prev : "C";
  // The second locale is tried when the first is not installed. With neither present the check is
  // skipped and the test passes.
  if (std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    EXPECT_EQ(format_latency_ms(41.96), "42.0 ms");
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormattedTime, LocalTimeOfDay) {
  setenv("TZ", "Europe/Istanbul", 1);
  tzset();
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 21;
  // A negative value lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  const double midnight = static_cast<double>(std::mktime(&tm));
  EXPECT_EQ((TrafficLogEntry{midnight, "a", false}.formatted_time()), "00:00:00");
  // The fraction is dropped, not rounded: 9.999 seconds past 13:05 still shows as 09.
  EXPECT_EQ(format_time_of_day(midnight + 13 * 3600 + 5 * 60 + 9.999), "13:05:09");
  EXPECT_EQ(format_time_of_day(midnight + 8 * 3600 + 9), "08:00:09");
  CommandExecLog c{midnight + 23 * 3600 + 59 * 60 + 59, "x", "y", 0, "", "", 1.0};
  EXPECT_EQ(c.formatted_time(), "23:59:59");
}

TEST(Records, TrafficLogDefaults) {
  TrafficLogEntry e{1.0, "example.com", true};
  EXPECT_EQ(e.protocol, "DNS");
  EXPECT_EQ(e.app_name, "Sistem DNS");
  EXPECT_EQ(e.reason, "Reklam/İzleyici Filtresi");
}

TEST(DnsProfiles, OrderFieldsAndSelection) {
  ASSERT_EQ(DNS_PROFILES.size(), 4u);
  EXPECT_EQ(DNS_PROFILES[0].first, "CLOUDFLARE_FAMILY");
  EXPECT_EQ(DNS_PROFILES[1].first, "CLOUDFLARE_QUAD9_FAILOVER");
  EXPECT_EQ(DNS_PROFILES[2].first, "CLOUDFLARE_SECURITY");
  EXPECT_EQ(DNS_PROFILES[3].first, "QUAD9_SECURITY");
  const auto& fam = DNS_PROFILES[0].second;
  EXPECT_EQ(fam.title, "Cloudflare Aile ve Güvenlik Torvelı (1.1.1.3 DoH — +18 ve Zararlı Engelli, Önerilen)");
  EXPECT_EQ(fam.doh_ips, (std::vector<std::string>{"1.1.1.3", "1.0.0.3"}));
  EXPECT_EQ(DNS_PROFILES[1].second.doh_ips,
            (std::vector<std::string>{"1.1.1.1", "9.9.9.9", "1.0.0.1", "149.112.112.112"}));
  EXPECT_EQ(DNS_PROFILES[3].second.secondary_ip, "149.112.112.112");
  for (const auto& [key, p] : DNS_PROFILES) {
    EXPECT_EQ(p.doh_url.rfind("https://", 0), 0u) << key;
    EXPECT_NE(p.doh_url.find("/dns-query"), std::string::npos) << key;
    EXPECT_NE(p.fallback_doh_url.find("/dns-query"), std::string::npos) << key;
  }
  // Addresses are compared, so selection must return a reference into the table and not a copy. An
  // unknown key falls back to the second entry, not the first.
  EXPECT_EQ(&select_dns_profile("NOPE"), &DNS_PROFILES[1].second);
  EXPECT_EQ(&select_dns_profile("QUAD9_SECURITY"), &DNS_PROFILES[3].second);
}

TEST(Constants, PathsAndTables) {
  EXPECT_EQ(STATUS_HOST, std::string("127.0.0.1"));
  EXPECT_EQ(STATUS_PORT, 8554);
  EXPECT_EQ(DNS_PORT, 5354);
  EXPECT_EQ(CONFIG_FILE.filename(), "config.json");
  EXPECT_EQ(CONFIG_DIR.filename(), "q72-vpn-adblocker");
  EXPECT_EQ(CONFIG_DIR.parent_path().filename(), ".config");
  EXPECT_EQ(ASSETS_DIR, BASE_DIR / "assets");
  EXPECT_TRUE(BASE_DIR.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(BASE_DIR / "libengine.so"));
  // Fatal on mismatch, since the fixed indexes below rely on the size.
  ASSERT_EQ(DEFAULT_WHITELIST_DOMAINS.size(), 61u);
  EXPECT_EQ(DEFAULT_WHITELIST_DOMAINS[0], "localhost");
  EXPECT_EQ(DEFAULT_WHITELIST_DOMAINS[1], "127.0.0.1");
  EXPECT_EQ(DEFAULT_WHITELIST_DOMAINS[2], "::1");
  // The rest: distinct lower-case domain names of two or three labels.
  std::set<std::string> seen;
  for (size_t i = 3; i < DEFAULT_WHITELIST_DOMAINS.size(); ++i) {
    const std::string& d = DEFAULT_WHITELIST_DOMAINS[i];
    EXPECT_TRUE(seen.insert(d).second) << d;
    const auto dots = std::count(d.begin(), d.end(), '.');
    EXPECT_TRUE(dots == 1 || dots == 2) << d;
    EXPECT_EQ(d.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-."), std::string::npos) << d;
  }
  EXPECT_EQ(DEFAULT_SPLIT_TUNNEL_IPS.size(), 5u);
}
