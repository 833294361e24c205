#pragma once
// The resolver's answer cache: the most recently used upstream answers, each
// kept while its records are still true (its smallest TTL, at most
// LIFETIME_S) and served with the TTLs counted down. Safe to use from any
// thread: every call takes the cache's own short lock, and no call waits on
// anything while holding it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace q72 {

// Seconds on the monotonic clock that cache expiry is measured on.
double dns_cache_clock_now();

// NOERROR or NXDOMAIN and not truncated: answers worth serving again.
bool is_cacheable_dns_answer(std::string_view answer);

class DnsAnswerCache {
 public:
  static constexpr std::size_t CAPACITY = 4096;
  static constexpr double LIFETIME_S = 120.0;

  explicit DnsAnswerCache(std::size_t capacity = CAPACITY) : capacity_(capacity) {}

  // The answer stored under `key` while it is alive (expiry strictly after
  // `now`) as an answer to `query`: its ID and its question bytes (so the
  // letter case the client sent comes back, which resolvers that randomise
  // it check), every record's TTL less the whole seconds the entry has been
  // kept, never below 0. It becomes the most recently used entry. An expired
  // entry is removed.
  std::optional<std::string> lookup(const std::string& key, std::string_view query, double now);
  // The same lookup writing the answer into `out` (its capacity is reused,
  // so a warm buffer allocates nothing) and taking the key as it lies in the
  // caller's buffer. False, `out` untouched, when nothing alive is stored.
  bool lookup_into(std::string_view key, std::string_view query, double now, std::string& out);

  // Keeps `answer` under `key` until now + the smaller of LIFETIME_S and its
  // smallest TTL. A key already present gets the new answer and keeps its
  // place; a new key becomes the most recently used, and the least recently
  // used entries go beyond capacity. An answer that cannot be kept (not a
  // well-formed response to the question `key` stands for, a TTL of 0, a
  // negative answer without an SOA) is not stored, and drops what the key
  // held. True when stored.
  bool store(const std::string& key, std::string answer, double now);

  void clear();
  std::size_t size() const;

 private:
  struct Entry {
    std::string key;
    double stored_at;
    double expiry;
    std::string answer;
    std::vector<std::uint16_t> ttl_offsets;
  };
  using Order = std::list<Entry>;  // least recently used first
  // Lets the index be searched with a std::string_view key.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  using Index = std::unordered_map<std::string, Order::iterator, KeyHash, std::equal_to<>>;

  const std::size_t capacity_;
  mutable std::mutex lock_;
  Order order_;
  Index index_;
};

}  // namespace q72
