#include "engine/filter/hosts_export.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/filter/filter_engine.h"

namespace q72 {
namespace {

// A name with its first eight bytes as a big-endian number (zeros after a
// shorter name): ordering the numbers orders the names by those bytes.
struct SortEntry {
  uint64_t prefix;
  std::string_view name;
};

SortEntry sort_entry(std::string_view name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const size_t n = name.size() < 8 ? name.size() : 8;
  uint64_t prefix = 0;
  for (size_t i = 0; i < n; ++i) prefix |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
  return {prefix, name};
}

// Sorts by the bytes of the names (string_view compares as unsigned bytes,
// the code-point order of UTF-8) and drops repeated names; returns the new
// end. A radix sort on the prefixes, then a comparison sort only inside the
// runs that share all eight bytes: far fewer steps than a comparison sort of
// the whole list, and no reads from the sets' arenas in the passes.
SortEntry* sort_unique_by_bytes(SortEntry* first, SortEntry* last) {
  const size_t n = static_cast<size_t>(last - first);
  const std::unique_ptr<SortEntry[]> scratch(new SortEntry[n]);
  SortEntry* from = first;
  SortEntry* to = scratch.get();
  constexpr size_t BUCKETS = 1 << 16;
  const std::unique_ptr<size_t[]> count(new size_t[BUCKETS]);
  for (int shift = 0; shift < 64; shift += 16) {  // four passes: even, so the result ends in `first`
    size_t* const c = count.get();
    std::memset(c, 0, BUCKETS * sizeof(size_t));
    for (size_t i = 0; i < n; ++i) ++c[(from[i].prefix >> shift) & 0xFFFF];
    size_t sum = 0;
    for (size_t b = 0; b < BUCKETS; ++b) {
      const size_t k = c[b];
      c[b] = sum;
      sum += k;
    }
    for (size_t i = 0; i < n; ++i) to[c[(from[i].prefix >> shift) & 0xFFFF]++] = from[i];
    SortEntry* const t = from;
    from = to;
    to = t;
  }
  const auto by_name = [](const SortEntry& a, const SortEntry& b) { return a.name < b.name; };
  SortEntry* out = first;
  for (SortEntry* run = first; run != last;) {
    SortEntry* end = run + 1;
    while (end != last && end->prefix == run->prefix) ++end;
    if (end - run > 1) std::sort(run, end, by_name);
    for (SortEntry* e = run; e != end; ++e)
      if (out == first || e->name != out[-1].name) *out++ = *e;
    run = end;
  }
  return out;
}

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

// The loops run on bare arrays and pointers: the sanitizer builds of the tests
// do not inline iterator and string calls, and every filter a test builds
// exports the whole shipped list.
std::string render_hosts_export(const RuleSets& sets, bool include_adult, const DomainSet& protected_names,
                                std::string_view line_break) {
  const DomainSet& adult = *sets.adult_set;
  const DomainSet& allowed = *sets.whitelist_set;
  // Views into the sets, which the caller keeps alive: the full shipped list
  // is sorted without copying a name.
  const size_t most = sets.block_set->size() + sets.malware_set->size() + sets.blacklist_set->size() +
                      (include_adult ? adult.size() : 0);
  const std::unique_ptr<SortEntry[]> names(new SortEntry[most]);
  SortEntry* const first = names.get();
  SortEntry* last = first;
  // Only whole names of the allow list are taken out; protected names take
  // the names below them too (the suffix rule: the name, or a parent of two
  // or more labels).
  const auto consider = [&](std::string_view name, bool adult_counts) {
    const char* const begin = name.data();
    const char* const end = begin + name.size();
    if (begin == end || *begin == '.') return;
    // One pass from the last byte hashes every parent suffix on the way.
    NameHasher h;
    int dots = 0;
    for (const char* p = end; p != begin;) {
      const char c = *--p;
      if (c == '\n' || c == '\r') return;
      if (c == '.' && ++dots >= 2 &&
          protected_names.contains(std::string_view(p + 1, static_cast<size_t>(end - p - 1)), h.value()))
        return;
      h.push_front(c);
    }
    if (dots == 0) return;
    const uint64_t hash = h.value();
    if (protected_names.contains(name, hash) || allowed.contains(name, hash)) return;
    if (!adult_counts && adult.contains(name, hash)) return;
    *last++ = sort_entry(name);
  };
  sets.block_set->for_each([&](std::string_view name) { consider(name, include_adult); });
  sets.malware_set->for_each([&](std::string_view name) { consider(name, include_adult); });
  if (include_adult) adult.for_each([&](std::string_view name) { consider(name, true); });
  // The user's block list counts whatever the adult setting says.
  sets.blacklist_set->for_each([&](std::string_view name) { consider(name, true); });

  last = sort_unique_by_bytes(first, last);

  constexpr std::string_view ADDRESS = "0.0.0.0 ";
  size_t bytes = HOSTS_EXPORT_HEADER.size() + line_break.size();
  for (const SortEntry* e = first; e != last; ++e) bytes += ADDRESS.size() + e->name.size() + line_break.size();
  std::string out(bytes, '\0');
  char* w = put(put(out.data(), HOSTS_EXPORT_HEADER), line_break);
  for (const SortEntry* e = first; e != last; ++e) w = put(put(put(w, ADDRESS), e->name), line_break);
  return out;
}

}  // namespace q72
