#include "engine/dns/query_pipeline.h"

#include <array>
#include <chrono>
#include <cmath>

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>

#include "engine/dns/answer_cache.h"
#include "engine/dns/dns_message.h"
#include "engine/dns/plain_dns.h"
#include "engine/dns/resolver.h"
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

bool answer_health_query(std::string_view query, std::string& out) {
  // Room for the health name; a longer name cannot be it.
  std::array<char, 64> name_buf;
  const DnsQuestionRef q = read_dns_question(query, name_buf);
  if (!q.name_fits || q.qname != HEALTH_CHECK_NAME) return false;
  build_health_dns_response_into(query, q, out);
  return true;
}

std::string fit_udp_answer(std::string_view query, std::string answer) {
  if (answer.size() <= MAX_UDP_ANSWER) return answer;
  return build_truncated_dns_response(query, answer);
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

Resolver::Resolver(asio::io_context& loop, const FilterEngine& filter, ProtectionSwitch& protection,
                   QueryStatistics& stats, const ConfigManager& config, std::function<double()> cache_clock)
    : filter_(filter),
      protection_(protection),
      stats_(stats),
      config_(config),
      cache_clock_(cache_clock ? std::move(cache_clock) : std::function<double()>(dns_cache_clock_now)),
      doh_client_(loop) {}

Resolver::LocalAnswer Resolver::answer_without_upstream(std::string_view query, bool is_tcp, std::string& out) {
  // Real names fit these with room to spare; only over-long labels need the
  // allocating readers.
  std::array<char, 512> name_buf;
  std::array<char, 512> key_buf;
  DnsQuestionRef q = read_dns_question(query, name_buf);
  std::string long_name;
  if (!q.name_fits) {
    long_name = parse_dns_question(query).qname;
    q.qname = long_name;
  }
  if (q.qname.empty()) return LocalAnswer::NO_ANSWER;
  // Before the protection state: the guard's health probe must be answered
  // while protection is off or paused too, and is never counted.
  if (q.qname == HEALTH_CHECK_NAME) {
    build_health_dns_response_into(query, q, out);
    return LocalAnswer::ANSWERED;
  }

  // The filter decides on qname; the log shows the name that was asked,
  // letters outside ASCII included.
  std::string asked;
  std::string_view logged = q.qname;
  if (q.name_has_high_bytes) {
    asked = dns_question_name_as_asked(query);
    logged = asked;
  }

  bool is_blocked = false;
  std::string_view reason = PAUSED_REASON;
  if (protection_.is_effectively_active()) {
    const FilterDecision d = filter_.decide(q.qname);
    is_blocked = d.is_blocked;
    reason = d.reason;
  }
  if (is_blocked) {
    stats_.record_event(logged, true, BLOCKED_PROTOCOL, SYSTEM_DNS_APP, reason);
    build_blocked_dns_response_into(query, q, out);
    return LocalAnswer::ANSWERED;
  }
  stats_.record_event(logged, false, FORWARDED_PROTOCOL, SYSTEM_DNS_APP, reason);

  std::string_view key = dns_question_key_into(query, q, key_buf);
  std::string long_key;
  if (key.empty()) {
    long_key = dns_question_key(query);
    key = long_key;
  }
  if (!cache_.lookup_into(key, query, cache_clock_(), out)) return LocalAnswer::NEEDS_UPSTREAM;
  if (!is_tcp && out.size() > MAX_UDP_ANSWER) out = build_truncated_dns_response(query, out);
  return LocalAnswer::ANSWERED;
}

asio::awaitable<std::optional<std::string>> Resolver::resolve(std::string query, bool is_tcp) {
  {
    std::string out;
    switch (answer_without_upstream(query, is_tcp, out)) {
      case LocalAnswer::ANSWERED:
        co_return out;
      case LocalAnswer::NO_ANSWER:
        co_return std::nullopt;
      case LocalAnswer::NEEDS_UPSTREAM:
        break;
    }
  }
  co_return co_await resolve_upstream(std::move(query), is_tcp);
}

asio::awaitable<std::optional<std::string>> Resolver::resolve_upstream(std::string query, bool is_tcp) {
  bool is_local = false;
  {
    std::array<char, 512> name_buf;
    const DnsQuestionRef q = read_dns_question(query, name_buf);
    is_local = q.name_fits ? is_local_dns_name(q.qname) : is_local_dns_name(parse_dns_question(query).qname);
  }
  const DnsProfile& profile = selected_dns_profile(config_);
  // Most queries end at DNS over HTTPS: the other lists, and the link's own
  // servers, are read once they are needed.
  std::optional<UpstreamLists> lists;
  const auto all = [&]() -> const UpstreamLists& {
    if (!lists) lists = build_upstream_lists(profile, link_dns_servers());
    return *lists;
  };
  const std::vector<std::string> doh_ips =
      profile.doh_ips.empty() ? std::vector<std::string>{profile.primary_ip, profile.secondary_ip} : profile.doh_ips;

  // An answer shorter than a header is no answer, so the next upstream is
  // still asked, unless the query has given way meanwhile (its client is
  // gone, or its place went to a newer query): then nothing more is started
  // for it.
  const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
  const auto go_on = [&](const std::optional<std::string>& r) {
    return !usable(r) && cancel.cancelled() == asio::cancellation_type::none;
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::optional<std::string> resp;
  if (is_local && is_tcp) {
    resp = co_await query_tcp_dns(concat(all().local_dns, all().udp_upstreams), query);
    if (go_on(resp)) resp = co_await query_udp_dns(all().local_dns, query);
    if (go_on(resp)) resp = co_await doh_client_.query_any(doh_ips, query);
  } else if (is_local) {
    resp = co_await query_udp_dns(all().local_dns, query);
    // The link's server says the answer needs TCP: let the client ask again.
    if (usable(resp) && dns_is_truncated(*resp)) co_return resp;
    if (go_on(resp)) resp = co_await doh_client_.query_any(doh_ips, query);
  } else {
    resp = co_await doh_client_.query_any(doh_ips, query);
    if (go_on(resp) && is_tcp) resp = co_await query_tcp_dns(all().fb_list, query);
    if (go_on(resp)) {
      resp = co_await query_udp_dns(all().fb_list, query);
      if (usable(resp) && dns_is_truncated(*resp)) {
        if (auto whole = co_await query_tcp_dns(all().fb_list, query); usable(whole)) resp = std::move(whole);
      }
    }
  }
  if (!usable(resp)) co_return std::nullopt;

  last_latency_ms_ = elapsed_ms_one_decimal(t0);
  // Only an answer to this very question may be served to later clients.
  if (is_cacheable_dns_answer(*resp) && dns_reply_matches_query(query, *resp)) {
    cache_.store(dns_question_key(query), *resp, cache_clock_());
  }
  co_return is_tcp ? std::move(*resp) : fit_udp_answer(query, std::move(*resp));
}

}  // namespace q72
