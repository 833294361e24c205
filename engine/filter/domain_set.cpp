#include "engine/filter/domain_set.h"

#include <cstring>

namespace q72 {
namespace {

// A slot is (upper 32 bits of the hash) << 32 | (arena offset + 1); 0 is free.
// The table index comes from the same upper bits, so the table can be rebuilt
// at another size from the slots alone.
constexpr uint64_t OFFSET_MASK = 0xFFFFFFFFULL;
constexpr size_t MAX_ARENA = OFFSET_MASK - 1;

inline uint64_t slot_tag(uint64_t hash_or_slot) { return hash_or_slot >> 32; }

inline size_t slot_index(uint64_t tag, size_t slot_count) {
  return static_cast<size_t>((tag * static_cast<uint64_t>(slot_count)) >> 32);
}

size_t varint_size(size_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

char* put_varint(char* out, size_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<char>(v);
  return out;
}

std::string_view entry_at(const char* arena, uint64_t slot) {
  const char* p = arena + ((slot & OFFSET_MASK) - 1);
  size_t len = 0;
  int shift = 0;
  for (;;) {
    const auto b = static_cast<unsigned char>(*p++);
    len |= static_cast<size_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
    shift += 7;
  }
  return {p, len};
}

// Probes `slots` for `name`; returns its slot index, or the free index where
// it would go.
template <class Slots>
size_t probe(const Slots& slots, size_t slot_count, const char* arena, std::string_view name, uint64_t hash,
             bool* found) {
  const uint64_t tag = slot_tag(hash);
  size_t i = slot_index(tag, slot_count);
  for (;;) {
    const uint64_t s = slots[i];
    if (s == 0) {
      *found = false;
      return i;
    }
    if (slot_tag(s) == tag) {
      const std::string_view e = entry_at(arena, s);
      if (e.size() == name.size() && std::memcmp(e.data(), name.data(), name.size()) == 0) {
        *found = true;
        return i;
      }
    }
    if (++i == slot_count) i = 0;
  }
}

}  // namespace

uint64_t NameHasher::value() const {
  // Length folded in, then a full 64-bit mix: the table takes its index and
  // its tag from the upper half.
  uint64_t x = state_ ^ (length_ * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

uint64_t name_hash(std::string_view name) {
  NameHasher h;
  for (const char* p = name.data() + name.size(); p != name.data();) h.push_front(*--p);
  return h.value();
}

std::string_view DomainSet::name_at(uint64_t slot) const { return entry_at(arena_.data(), slot); }

bool DomainSet::contains(std::string_view name, uint64_t hash) const {
  if (count_ == 0) return false;
  bool found = false;
  probe(slots_.get(), slot_count_, arena_.data(), name, hash, &found);
  return found;
}

void DomainSet::prefetch(uint64_t hash) const {
  if (slot_count_ != 0) __builtin_prefetch(&slots_[slot_index(slot_tag(hash), slot_count_)]);
}

DomainSetBuilder::DomainSetBuilder() : slots_(64, 0) {}

bool DomainSetBuilder::add(std::string_view name) {
  const uint64_t hash = name_hash(name);
  bool found = false;
  size_t i = probe(slots_, slots_.size(), arena_.data(), name, hash, &found);
  if (found) return false;
  const size_t need = varint_size(name.size()) + name.size();
  if (name.size() > MAX_ARENA || arena_.size() + need > MAX_ARENA) return false;
  const size_t offset = arena_.size();
  arena_.resize(offset + need);
  char* out = put_varint(arena_.data() + offset, name.size());
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  slots_[i] = (slot_tag(hash) << 32) | (offset + 1);
  ++count_;
  if (count_ * 2 > slots_.size()) grow();
  return true;
}

void DomainSetBuilder::grow() {
  std::vector<uint64_t> bigger(slots_.size() * 2, 0);
  for (const uint64_t s : slots_) {
    if (s == 0) continue;
    size_t i = slot_index(slot_tag(s), bigger.size());
    while (bigger[i] != 0)
      if (++i == bigger.size()) i = 0;
    bigger[i] = s;
  }
  slots_ = std::move(bigger);
}

DomainSet DomainSetBuilder::build() {
  DomainSet set;
  set.count_ = count_;
  // Half full: a miss, the common case on the DNS path, then ends after two or
  // three slots of one cache line.
  set.slot_count_ = count_ < 4 ? 8 : count_ * 2;
  set.slots_ = std::make_unique<uint64_t[]>(set.slot_count_);
  for (const uint64_t s : slots_) {
    if (s == 0) continue;
    size_t i = slot_index(slot_tag(s), set.slot_count_);
    while (set.slots_[i] != 0)
      if (++i == set.slot_count_) i = 0;
    set.slots_[i] = s;
  }
  arena_.shrink_to_fit();
  set.arena_ = std::move(arena_);
  // Give the builder's memory back now, not when the builder goes.
  arena_ = {};
  slots_ = std::vector<uint64_t>(64, 0);
  count_ = 0;
  return set;
}

SuffixKeys::SuffixKeys(std::string_view domain) {
  auto push = [this](std::string_view name, uint64_t hash) {
    if (keys_ == inline_ && count_ < INLINE_KEYS) {
      inline_[count_++] = {name, hash};
      return;
    }
    if (keys_ == inline_) spill_.assign(inline_, inline_ + count_);
    spill_.push_back({name, hash});
    keys_ = spill_.data();
    ++count_;
  };
  NameHasher h;
  int dots = 0;
  for (size_t j = domain.size(); j-- > 0;) {
    if (domain[j] == '.') {
      // The part after the last dot is the top-level label alone: never tested.
      if (++dots >= 2) push(domain.substr(j + 1), h.value());
    }
    h.push_front(domain[j]);
  }
  push(domain, h.value());
}

bool matches_domain_or_suffix(const SuffixKeys& keys, const DomainSet& set) {
  if (set.empty()) return false;
  for (const auto& k : keys)
    if (set.contains(k.name, k.hash)) return true;
  return false;
}

void prefetch_keys(const SuffixKeys& keys, const DomainSet& set) {
  for (const auto& k : keys) set.prefetch(k.hash);
}

bool matches_domain_or_suffix(std::string_view domain, const DomainSet& set) {
  if (set.empty()) return false;
  return matches_domain_or_suffix(SuffixKeys(domain), set);
}

}  // namespace q72
