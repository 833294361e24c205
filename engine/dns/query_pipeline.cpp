#include "engine/dns/query_pipeline.h"

#include <array>

#include "engine/dns/dns_message.h"

namespace q72 {

bool is_local_dns_name(std::string_view qname) {
  static constexpr std::array<std::string_view, 7> LOCAL_SUFFIXES = {
      ".lan", ".home", ".home.arpa", ".internal", ".corp", ".localdomain", ".local"};
  if (qname.find('.') == std::string_view::npos) return true;
  for (auto suffix : LOCAL_SUFFIXES) {
    if (qname.ends_with(suffix)) return true;
  }
  return false;
}

UpstreamLists build_upstream_lists(const DnsProfile& profile, std::vector<std::string> local_dns) {
  UpstreamLists l;
  l.doh_ips = profile.doh_ips;
  if (l.doh_ips.empty()) l.doh_ips = {profile.primary_ip, profile.secondary_ip};
  l.udp_upstreams = {profile.primary_ip, profile.secondary_ip, "1.1.1.1", "9.9.9.9"};
  l.local_dns = std::move(local_dns);
  l.fb_list = l.udp_upstreams;
  l.fb_list.insert(l.fb_list.end(), l.local_dns.begin(), l.local_dns.end());
  return l;
}

std::string fit_udp_answer(std::string_view query, std::string answer) {
  if (answer.size() <= MAX_UDP_ANSWER) return answer;
  return _build_truncated_dns_response(query, answer);
}

}  // namespace q72
