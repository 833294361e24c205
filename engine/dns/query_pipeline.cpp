#include "engine/dns/query_pipeline.h"

#include <array>
#include <chrono>
#include <cmath>
#include <tuple>

#include "engine/core/service.h"
#include "engine/dns/answer_cache.h"
#include "engine/dns/dns_message.h"
#include "engine/dns/plain_dns.h"
#include "engine/sysnet/link_dns.h"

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

// ---- The road of one query ----------------------------------------------------

namespace {

bool usable(const std::optional<std::string>& answer) {
  return answer && answer->size() >= DNS_HEADER_SIZE;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

double elapsed_ms_one_decimal(std::chrono::steady_clock::time_point t0) {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return std::round(ms * 10.0) / 10.0;
}

}  // namespace

asio::awaitable<std::optional<std::string>> Q72AdBlockService::resolve_dns_query(std::string query, bool is_tcp) {
  const DnsQuestion q = _parse_dns_question(query);
  if (q.qname.empty()) co_return std::nullopt;
  // Before the protection state: the guard's health probe must be answered
  // while protection is off or paused too, and is never counted.
  if (q.qname == HEALTH_CHECK_NAME) co_return _build_health_dns_response(query);

  bool is_blocked = false;
  std::string reason = PAUSED_REASON;
  if (is_effectively_active()) std::tie(is_blocked, reason) = filter_engine.check_domain(q.qname);
  if (is_blocked) {
    record_event(q.qname, true, BLOCKED_PROTOCOL, SYSTEM_DNS_APP, reason);
    co_return _build_blocked_dns_response(query);
  }
  record_event(q.qname, false, FORWARDED_PROTOCOL, SYSTEM_DNS_APP, reason);

  const std::string cache_key = dns_question_key(query);
  if (auto hit = _dns_cache.lookup(cache_key, query, dns_cache_clock_now())) {
    co_return is_tcp ? std::move(*hit) : fit_udp_answer(query, std::move(*hit));
  }

  const DnsProfile& profile = select_dns_profile(config.get_string("dns_profile", FALLBACK_PROFILE_KEY));
  const UpstreamLists up = build_upstream_lists(profile, _link_dns_servers());
  const bool is_local = is_local_dns_name(q.qname);

  // An answer shorter than a header is no answer, so the next upstream is
  // still asked.
  const auto t0 = std::chrono::steady_clock::now();
  std::optional<std::string> resp;
  if (is_local && is_tcp) {
    resp = co_await _query_tcp_dns(concat(up.local_dns, up.udp_upstreams), query);
    if (!usable(resp)) resp = co_await _query_udp_dns(up.local_dns, query);
    if (!usable(resp)) resp = co_await _doh_client.query_any(up.doh_ips, query);
  } else if (is_local) {
    resp = co_await _query_udp_dns(up.local_dns, query);
    // The link's server says the answer needs TCP: let the client ask again.
    if (usable(resp) && dns_is_truncated(*resp)) co_return resp;
    if (!usable(resp)) resp = co_await _doh_client.query_any(up.doh_ips, query);
  } else {
    resp = co_await _doh_client.query_any(up.doh_ips, query);
    if (!usable(resp) && is_tcp) resp = co_await _query_tcp_dns(up.fb_list, query);
    if (!usable(resp)) {
      resp = co_await _query_udp_dns(up.fb_list, query);
      if (usable(resp) && dns_is_truncated(*resp)) {
        if (auto whole = co_await _query_tcp_dns(up.fb_list, query); usable(whole)) resp = std::move(whole);
      }
    }
  }
  if (!usable(resp)) co_return std::nullopt;

  last_dns_latency_ms = elapsed_ms_one_decimal(t0);
  // Only an answer to this very question may be served to later clients.
  if (is_cacheable_dns_answer(*resp) && dns_reply_matches_query(query, *resp)) {
    _dns_cache.store(cache_key, *resp, dns_cache_clock_now());
  }
  co_return is_tcp ? std::move(*resp) : fit_udp_answer(query, std::move(*resp));
}

}  // namespace q72
