/*
 * Keeps DNS answers in a list ordered by use, with an index from question to list position. store
 * checks an answer against its key, notes where its TTL fields lie and evicts from the front;
 * lookup_into copies the answer out, patches in the query's ID and question and ages the TTLs.
 * Both structures change together under lock_, so each index entry points at a live list node.
 */
#include "engine/dns/answer_cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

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
    // The list node goes first, because it->second is gone once the index entry is erased.
    order_.erase(it->second);
    index_.erase(it);
    return false;
  }
  const Entry& e = *it->second;
  // The key is the question's wire form, so the query's question has the
  // stored one's length and sits at the same place.
  if (query.size() < DNS_HEADER_SIZE + key.size()) return false;
  // splice relinks the node without copying it, so the iterator held in index_ stays valid.
  order_.splice(order_.end(), order_, it->second);
  out.assign(e.answer);
  std::memcpy(out.data(), query.data(), 2);
  // Stays inside `out` because store accepts only an answer whose question ends exactly at
  // DNS_HEADER_SIZE + key.size().
  std::memcpy(out.data() + DNS_HEADER_SIZE, query.data() + DNS_HEADER_SIZE, key.size());
  const double kept = now - e.stored_at;
  if (kept >= 1.0) {
    // Whole seconds only: an entry kept for 7.9 s has age 7, and a TTL of 300 goes out as 293.
    const auto age = static_cast<std::uint32_t>(std::min(std::floor(kept), 4294967295.0));
    for (const std::uint16_t at : e.ttl_offsets) {
      auto* b = reinterpret_cast<unsigned char*>(out.data() + at);
      std::uint32_t ttl = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
      // A TTL with its top bit set counts as 0.
      if (ttl > 0x7FFFFFFFu) ttl = 0;
      ttl = ttl > age ? ttl - age : 0;
      b[0] = static_cast<unsigned char>(ttl >> 24);
      b[1] = static_cast<unsigned char>(ttl >> 16);
      b[2] = static_cast<unsigned char>(ttl >> 8);
      b[3] = static_cast<unsigned char>(ttl);
    }
  }
  return true;
}

bool DnsAnswerCache::store(const std::string& key, std::string answer, double now) {
  // Read outside the lock: it only concerns this answer.
  std::optional<DnsRecordTtls> ttls = read_dns_record_ttls(answer);
  const bool usable = ttls && ttls->min_ttl && *ttls->min_ttl > 0 && !key.empty() &&
                      ttls->question_end == DNS_HEADER_SIZE + key.size() && dns_question_key(answer) == key;
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = index_.find(key);
  if (!usable) {
    if (it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    return false;
  }
  // With a smallest TTL of 300 the entry lives 120 s; with 30 it lives 30 s.
  const double expiry = now + std::min(LIFETIME_S, static_cast<double>(*ttls->min_ttl));
  if (it != index_.end()) {
    Entry& e = *it->second;
    e.stored_at = now;
    e.expiry = expiry;
    e.answer = std::move(answer);
    // The offsets are positions in the answer just moved in, so the two are replaced together.
    e.ttl_offsets = std::move(ttls->ttl_offsets);
    return true;
  }
  order_.push_back(Entry{key, now, expiry, std::move(answer), std::move(ttls->ttl_offsets)});
  index_.emplace(key, std::prev(order_.end()));
  while (order_.size() > capacity_) {
    // The index entry is erased while front() still holds its key.
    index_.erase(order_.front().key);
    order_.pop_front();
  }
  return true;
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
