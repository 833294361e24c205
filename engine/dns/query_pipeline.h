#pragma once
// Pieces of the road of one query that need no state: which names are
// local, which resolvers are asked, and how an answer fits a UDP reply.
// The road itself is Resolver::resolve (engine/dns/resolver.h).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/constants.h"

namespace q72 {

// Largest answer sent whole to a UDP client; larger ones become a
// truncation reply that sends the client to TCP.
inline constexpr std::size_t MAX_UDP_ANSWER = 1232;

inline constexpr const char* PAUSED_REASON = "Torvel Duraklatıldı / Kapalı";
inline constexpr const char* BLOCKED_PROTOCOL = "DNS Filtre";
inline constexpr const char* FORWARDED_PROTOCOL = "DNS/DoH";
inline constexpr const char* SYSTEM_DNS_APP = "Sistem DNS";

// A name without a dot, or ending with one of the suffixes that home and
// office networks resolve themselves (.lan, .home, .home.arpa, .internal,
// .corp, .localdomain, .local). `qname` is lower case.
bool is_local_dns_name(std::string_view qname);

struct UpstreamLists {
  std::vector<std::string> doh_ips;        // the profile's DoH addresses
  std::vector<std::string> udp_upstreams;  // primary, secondary, 1.1.1.1, 9.9.9.9
  std::vector<std::string> local_dns;      // the link's own servers
  std::vector<std::string> fb_list;        // udp_upstreams, then local_dns
};
UpstreamLists build_upstream_lists(const DnsProfile& profile, std::vector<std::string> local_dns);

// The health name's answer into `out` when `query` asks for it; false, and
// `out` untouched, for any other query. The first step of the road, for a
// listener that answers the health name ahead of queries read before it.
bool answer_health_query(std::string_view query, std::string& out);

// `answer` as a UDP client may get it: whole up to MAX_UDP_ANSWER bytes,
// otherwise the truncation reply for `query`.
std::string fit_udp_answer(std::string_view query, std::string answer);

}  // namespace q72
