#pragma once
// The small sets of the decision merged into one table: each name maps to the
// bits of the sets that hold it, so testing one name against all of them
// costs one lookup instead of one per set.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/filter/domain_set.h"

namespace q72 {

class NameFlagTable {
 public:
  NameFlagTable() : entries_(16) {}
  // Adds `flags` to the bits of every name of the set.
  void add_all(const DomainSet& set, uint8_t flags);
  void add(std::string_view name, uint8_t flags);

  // The bits of the name (0 when it is in none of the sets); `hash` must be
  // name_hash(name).
  uint8_t lookup(std::string_view name, uint64_t hash) const;
  // The union of the bits of every key.
  uint8_t lookup_any(const SuffixKeys& keys) const;

 private:
  struct Entry {
    uint64_t hash = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint8_t flags = 0;  // 0: free slot
  };
  size_t find(std::string_view name, uint64_t hash) const;

  std::string names_;
  std::vector<Entry> entries_;  // power-of-two size, at most half full
  size_t count_ = 0;
};

}  // namespace q72
