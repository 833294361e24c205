#pragma once
// The online rule update's feeds, limits and result.
#include <string>
#include <vector>

#include "engine/filter/feed_download.h"
#include "engine/filter/rule_update_result.h"

namespace q72 {

struct RuleFeed {
  std::string title;  // named in failure texts
  std::string url;
};

inline constexpr const char* RULE_FEED_ADGUARD_TITLE = "AdGuard DNS Filter";
inline constexpr const char* RULE_FEED_ADGUARD_URL =
    "https://adguardteam.github.io/AdGuardSDNSFilter/Filters/filter.txt";
inline constexpr const char* RULE_FEED_HOSTS_TITLE = "Quorbenfeld Hosts";
inline constexpr const char* RULE_FEED_HOSTS_URL = "https://raw.githubusercontent.com/Quorbenfeld/hosts/master/hosts";
// Sent on every operating system alike.
inline constexpr const char* RULE_UPDATE_USER_AGENT = "Q72-Torvel/3.1 (Linux; WireGuard-DNS)";

struct OnlineUpdateOptions {
  // Fetched in this order.
  std::vector<RuleFeed> sources = {{RULE_FEED_ADGUARD_TITLE, RULE_FEED_ADGUARD_URL},
                                   {RULE_FEED_HOSTS_TITLE, RULE_FEED_HOSTS_URL}};
  // Far above the size of either feed (a few MiB).
  FeedFetchLimits limits;
};

}  // namespace q72
