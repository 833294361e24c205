#pragma once
// An immutable set of names built for the filter's hot path: one byte arena
// holding every name once, and an open-addressing table of 8-byte slots that
// point into it. 31 to 36 bytes per name for names of 14 to 19 characters,
// where a std::unordered_set<std::string> needs about 90, and a lookup
// allocates nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace q72 {

// The set's hash of a name. Computed from the last byte to the first, so the
// hashes of every parent suffix fall out of one pass over the name
// (SuffixKeys below); DomainSet and SuffixKeys must agree on it.
class NameHasher {
 public:
  // Inlined even in unoptimised builds: it runs once per byte of every name
  // looked up.
  [[gnu::always_inline]] void push_front(char c) {
    state_ = (state_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    ++length_;
  }
  uint64_t value() const;

 private:
  uint64_t state_ = 0xcbf29ce484222325ULL;
  uint64_t length_ = 0;
};

uint64_t name_hash(std::string_view name);

class DomainSet {
 public:
  DomainSet() = default;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool contains(std::string_view name) const { return contains(name, name_hash(name)); }
  // `hash` must be name_hash(name).
  bool contains(std::string_view name, uint64_t hash) const;

  // Starts loading the table slot a lookup of this hash begins at, so several
  // lookups in a large set can wait for memory at the same time.
  void prefetch(uint64_t hash) const;

  // Calls f(std::string_view) once per name, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (size_t i = 0; i < slot_count_; ++i)
      if (slots_[i] != 0) f(name_at(slots_[i]));
  }

  // Bytes the set holds on the heap (arena and table).
  size_t memory_bytes() const { return arena_.capacity() + slot_count_ * sizeof(uint64_t); }

 private:
  friend class DomainSetBuilder;
  std::string_view name_at(uint64_t slot) const;

  std::vector<char> arena_;
  std::unique_ptr<uint64_t[]> slots_;
  size_t slot_count_ = 0;
  size_t count_ = 0;
};

// Collects names (each kept once) and freezes them into a DomainSet.
class DomainSetBuilder {
 public:
  DomainSetBuilder();
  // False when the name was already there, or when the set is full (4 GiB of
  // names); the name is not added then.
  bool add(std::string_view name);
  size_t size() const { return count_; }
  // Leaves the builder empty.
  DomainSet build();

 private:
  void grow();

  std::vector<char> arena_;
  std::vector<uint64_t> slots_;
  size_t count_ = 0;
};

// The name itself and each parent suffix of two or more labels, with their
// hashes, for testing one name against several sets without hashing it again.
class SuffixKeys {
 public:
  struct Key {
    std::string_view name;
    uint64_t hash;
  };
  explicit SuffixKeys(std::string_view domain);
  SuffixKeys(const SuffixKeys&) = delete;
  SuffixKeys& operator=(const SuffixKeys&) = delete;

  const Key* begin() const { return keys_; }
  const Key* end() const { return keys_ + count_; }

 private:
  static constexpr size_t INLINE_KEYS = 32;
  Key inline_[INLINE_KEYS];
  std::vector<Key> spill_;  // only for names of more than 33 labels
  Key* keys_ = inline_;
  size_t count_ = 0;
};

// True when the name or one of its parent suffixes of two or more labels is
// in the set: an entry covers itself and every name below it, the last label
// alone is never tested, and a one- or two-label name only as a whole.
bool matches_domain_or_suffix(const SuffixKeys& keys, const DomainSet& set);
void prefetch_keys(const SuffixKeys& keys, const DomainSet& set);
bool matches_domain_or_suffix(std::string_view domain, const DomainSet& set);

}  // namespace q72
