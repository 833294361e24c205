#pragma once
// The local resolver: the road of one query (the health name, the filter,
// the answer cache, then DNS over HTTPS with plain DNS behind it), the
// upstream latency it last measured, and the blocking lookups worker
// threads need. It runs its queries on the engine loop. Every query asks
// the protection switch and is counted in the statistics, both owners of
// the layer below; the chosen resolvers are the settings' (read afresh for
// every upstream query and latency measurement).
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "engine/core/config_manager.h"
#include "engine/core/constants.h"
#include "engine/core/protection_switch.h"
#include "engine/core/query_statistics.h"
#include "engine/dns/answer_cache.h"
#include "engine/dns/doh_client.h"
#include "engine/filter/filter_engine.h"

namespace q72 {

class Resolver {
 public:
  // `loop` runs the upstream queries and the DoH pool; it, `filter`,
  // `protection` (asked whether to filter), `stats` (which count every
  // decided query) and `config` (the chosen profile) must outlive the
  // resolver. `cache_clock`: monotonic seconds that answer-cache entries age
  // by; empty: dns_cache_clock_now.
  Resolver(asio::io_context& loop, const FilterEngine& filter, ProtectionSwitch& protection, QueryStatistics& stats,
           const ConfigManager& config, std::function<double()> cache_clock);
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The reply to one client query, passed exactly as received (is_tcp tells
  // the transport), or no value when the client is to get none. Runs on the
  // engine loop.
  asio::awaitable<std::optional<std::string>> resolve(std::string query, bool is_tcp = false);

  // The part of that road that needs no upstream, done on the spot: the
  // health name, filtered names and cache hits are answered into `out`
  // (whose capacity is reused, so a listener answers them without a task and
  // without allocating), an unusable query gets none. NEEDS_UPSTREAM: the
  // query is recorded and missed the cache; resolve_upstream finishes it.
  // resolve is exactly these two steps.
  enum class LocalAnswer { ANSWERED, NO_ANSWER, NEEDS_UPSTREAM };
  LocalAnswer answer_without_upstream(std::string_view query, bool is_tcp, std::string& out);
  // The upstreams, the latency, the cache store and the UDP size rule for a
  // query that answer_without_upstream left NEEDS_UPSTREAM.
  asio::awaitable<std::optional<std::string>> resolve_upstream(std::string query, bool is_tcp);

  // ---- Blocking helpers for worker threads

  // Times a TCP connection to port 443 of the DNS profile's two resolver
  // addresses (1.2 s each, one after the other) and stores the better time,
  // rounded to 0.1 ms, as last_latency_ms; returns that value (unchanged
  // when neither connected). Throws when a socket cannot be made.
  double measure_upstream_latency();
  // One IPv4 address for `hostname`: asks 1.1.1.1, 9.9.9.9 and 1.0.0.1 over
  // DNS-over-HTTPS (verified TLS, 4 s per wait), then the system resolver,
  // whose failure is thrown. Throws std::invalid_argument / std::length_error
  // for a name that cannot be encoded, before anything is sent.
  std::string resolve_hostname_doh_sync(const std::string& hostname);

  // Milliseconds of the last upstream answer or latency measurement (0.0
  // before the first); any thread.
  double last_latency_ms() const { return last_latency_ms_.load(); }
  void set_last_latency_ms(double ms) { last_latency_ms_ = ms; }

  // Empties the answer cache (a flush of the system's DNS caches).
  void flush_cache() { cache_.clear(); }
  // Closes the pooled upstream connections; any thread (DohUpstreamClient).
  void close_upstream_connections() { doh_client_.close_all(); }

  DnsAnswerCache& cache() { return cache_; }
  DohUpstreamClient& doh_client() { return doh_client_; }

 private:
  const FilterEngine& filter_;
  ProtectionSwitch& protection_;
  QueryStatistics& stats_;
  const ConfigManager& config_;
  const std::function<double()> cache_clock_;
  std::atomic<double> last_latency_ms_{0.0};
  DohUpstreamClient doh_client_;
  // Holds its own short lock, taken for each lookup, store and flush and
  // never across a wait, so the cache needs no mutex beside it.
  DnsAnswerCache cache_;
};

}  // namespace q72
