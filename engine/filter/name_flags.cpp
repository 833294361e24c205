/*
 * Maps each name to its set bits by open addressing with linear probing; the name bytes lie end to
 * end in one string that entries point into by offset. Adding and reading share one probe, which
 * stops at the name's slot or at a free one, so an absent name reads as 0.
 */
#include "engine/filter/name_flags.h"

#include <cstring>

namespace q72 {

size_t NameFlagTable::find(std::string_view name, uint64_t hash) const {
  const size_t mask = entries_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const Entry& e = entries_[i];
    if (e.flags == 0) return i;
    if (e.hash == hash && e.length == name.size() &&
        std::memcmp(names_.data() + e.offset, name.data(), name.size()) == 0)
      return i;
  }
}

void NameFlagTable::add(std::string_view name, uint8_t flags) {
  if (flags == 0) return;
  // A free slot must remain, or find would never stop on an absent name. With 16 slots the table
  // stays as it is at 7 names (8 * 2 = 16) and doubles at 8 (9 * 2 = 18).
  if ((count_ + 1) * 2 > entries_.size()) {
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(old.size() * 2, Entry{});
    for (const Entry& e : old)
      if (e.flags != 0) entries_[find(std::string_view(names_.data() + e.offset, e.length), e.hash)] = e;
  }
  const uint64_t hash = name_hash(name);
  Entry& e = entries_[find(name, hash)];
  if (e.flags == 0) {
    e.hash = hash;
    e.offset = static_cast<uint32_t>(names_.size());
    e.length = static_cast<uint32_t>(name.size());
    names_.append(name);
    ++count_;
  }
  e.flags |= flags;
}

void NameFlagTable::add_all(const DomainSet& set, uint8_t flags) {
  set.for_each([&](std::string_view name) { add(name, flags); });
}

uint8_t NameFlagTable::lookup(std::string_view name, uint64_t hash) const {
  return entries_[find(name, hash)].flags;
}

uint8_t NameFlagTable::lookup_any(const SuffixKeys& keys) const {
  uint8_t flags = 0;
  for (const auto& k : keys) flags |= lookup(k.name, k.hash);
  return flags;
}

}  // namespace q72
