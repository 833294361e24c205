// The compact name set and the suffix keys the decision probes it with.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/filter/domain_set.h"

using namespace q72;

namespace {

// Gives 1 to 40 characters from a-z, 0-9, dot and hyphen; c = 27, for example, becomes '1'. Dots
// may lead, trail or repeat, so many results are not valid host names.
std::string random_name(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(1, 40);
  std::uniform_int_distribution<int> ch(0, 37);
  std::string s;
  for (int i = len(rng); i > 0; --i) {
    const int c = ch(rng);
    s += c < 26 ? static_cast<char>('a' + c) : c < 36 ? static_cast<char>('0' + c - 26) : c == 36 ? '.' : '-';
  }
  return s;
}

TEST(DomainSet, AgreesWithAHashSetOnMembersAndStrangers) {
  std::mt19937 rng(42);
  std::unordered_set<std::string> reference;
  DomainSetBuilder b;
  // Long names need a length prefix of two and three bytes in the arena.
  const std::vector<std::string> special = {"", std::string(200, 'a'), std::string(20000, 'b'), "a.b", "A.B", " x "};
  // add() must report a new name just as insert() does. "a.b" and "A.B" both count as new, so the
  // set neither folds case nor trims.
  for (const auto& s : special) EXPECT_EQ(b.add(s), reference.insert(s).second);
  // One-character names have only 38 forms, so repeats are certain here and add() is also tested
  // on names it already holds.
  for (int i = 0; i < 30000; ++i) {
    std::string s = random_name(rng);
    EXPECT_EQ(b.add(s), reference.insert(s).second) << s;
  }
  const DomainSet set = b.build();
  EXPECT_EQ(b.size(), 0u);
  ASSERT_EQ(set.size(), reference.size());
  for (const auto& s : reference) EXPECT_TRUE(set.contains(s)) << s;

  std::set<std::string> listed;
  set.for_each([&](std::string_view n) { EXPECT_TRUE(listed.emplace(n).second) << n; });
  EXPECT_EQ(listed, std::set<std::string>(reference.begin(), reference.end()));

  // random_name never produces '!', so none of these names can be a member.
  for (int i = 0; i < 30000; ++i) {
    const std::string s = random_name(rng) + "!";
    EXPECT_FALSE(set.contains(s)) << s;
  }
  // These differ from stored names only by one byte in length, which a comparison of a mere prefix
  // would miss.
  EXPECT_FALSE(set.contains(std::string(199, 'a')));
  EXPECT_FALSE(set.contains(std::string(20001, 'b')));
}

TEST(DomainSet, EmptySetsHoldNothing) {
  const DomainSet built_empty = DomainSetBuilder().build();
  const DomainSet never_built;
  for (const DomainSet* s : {&built_empty, &never_built}) {
    EXPECT_EQ(s->size(), 0u);
    EXPECT_FALSE(s->contains(""));
    EXPECT_FALSE(matches_domain_or_suffix("a.b.c", *s));
  }
}

// The keys are the name itself, whatever its form, and each remainder after a dot that still
// contains a dot. So "a..b" gives ".b" but not "b", and "a.b." gives "b." because the trailing dot
// counts.
TEST(SuffixKeys, NameThenEveryParentOfTwoOrMoreLabels) {
  struct Case {
    std::string domain;
    std::set<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"a.b.c", {"a.b.c", "b.c"}},
      {"w.a.b.c", {"w.a.b.c", "a.b.c", "b.c"}},
      {"b.c", {"b.c"}},
      {"c", {"c"}},
      {"", {""}},
      {".x.y", {".x.y", "x.y"}},
      {"a..b", {"a..b", ".b"}},
      {"a.b.", {"a.b.", "b."}},
      {"..", {"..", "."}},
  };
  for (const Case& c : cases) {
    const SuffixKeys keys(c.domain);
    std::set<std::string> got;
    for (const auto& k : keys) {
      EXPECT_EQ(k.hash, name_hash(k.name)) << c.domain << " / " << k.name;
      got.emplace(k.name);
    }
    EXPECT_EQ(got, c.keys) << c.domain;
  }
  // Past the keys held inline.
  std::string deep = "x";
  for (int i = 0; i < 60; ++i) deep = "l" + std::to_string(i) + "." + deep;
  deep = "top." + deep + ".tld";
  const SuffixKeys keys(deep);
  // The name has 63 labels: top, l59 down to l0, x and tld. Every suffix of two or more labels is
  // a key, which makes 62.
  EXPECT_EQ(std::distance(keys.begin(), keys.end()), 62);
  for (const auto& k : keys) EXPECT_EQ(k.hash, name_hash(k.name));
  DomainSetBuilder b;
  // This is the shortest of the 62 keys, so the match fails if the parents are cut off early.
  b.add("x.tld");
  EXPECT_TRUE(matches_domain_or_suffix(keys, b.build()));
}

}  // namespace
