#include "engine/dns/answer_cache.h"

#include <chrono>

#include "engine/dns/dns_message.h"

namespace q72 {

double dns_cache_clock_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool is_cacheable_dns_answer(std::string_view answer) {
  if (answer.size() < DNS_HEADER_SIZE || dns_is_truncated(answer)) return false;
  const int rcode = dns_rcode(answer);
  return rcode == 0 || rcode == 3;
}

std::optional<std::string> DnsAnswerCache::lookup(const std::string& key, std::string_view query, double now) {
  std::string out;
  if (!lookup_into(key, query, now, out)) return std::nullopt;
  return out;
}

bool DnsAnswerCache::lookup_into(std::string_view key, std::string_view query, double now, std::string& out) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = index_.find(key);
  if (it == index_.end()) return false;
  if (!(it->second->expiry > now)) {
    order_.erase(it->second);
    index_.erase(it);
    return false;
  }
  order_.splice(order_.end(), order_, it->second);
  out.assign(it->second->answer);
  if (out.size() >= 2 && query.size() >= 2) {
    out[0] = query[0];
    out[1] = query[1];
  }
  return true;
}

void DnsAnswerCache::store(const std::string& key, std::string answer, double now) {
  std::lock_guard<std::mutex> guard(lock_);
  const double expiry = now + LIFETIME_S;
  if (const auto it = index_.find(key); it != index_.end()) {
    it->second->expiry = expiry;
    it->second->answer = std::move(answer);
    return;
  }
  order_.push_back(Entry{key, expiry, std::move(answer)});
  index_.emplace(key, std::prev(order_.end()));
  while (order_.size() > capacity_) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
}

void DnsAnswerCache::clear() {
  // Free the entries outside the lock: a full cache takes a moment to release.
  Order dropped_order;
  Index dropped_index;
  {
    std::lock_guard<std::mutex> guard(lock_);
    dropped_order.swap(order_);
    dropped_index.swap(index_);
  }
}

std::size_t DnsAnswerCache::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return order_.size();
}

}  // namespace q72
