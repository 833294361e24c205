// Where the rule sets come from: built-in tables, the gzip asset, the
// downloaded list and the user's lists, and what damaged files contribute.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/constants.h"
#include "engine/filter/builtin_domains.h"
#include "engine/filter/rule_file_reader.h"
#include "engine/filter/rule_syntax.h"
#include "tests/engine/filter/filter_fixture.h"

using namespace q72;
using q72test::FilterFixture;
using q72test::names_of;
namespace fs = std::filesystem;

namespace {

std::set<std::string> builtin_extra() { return {BUILTIN_EXTRA_DOMAINS.begin(), BUILTIN_EXTRA_DOMAINS.end()}; }

std::set<std::string> with_builtin(std::set<std::string> names) {
  names.insert(BUILTIN_EXTRA_DOMAINS.begin(), BUILTIN_EXTRA_DOMAINS.end());
  return names;
}

// Names that compress badly, so a cut through the compressed stream lands
// well inside the list.
std::vector<std::string> random_names(size_t n, unsigned seed) {
  // The fixed seed gives the same list on each run, so a cut lands at the same place.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string name;
    for (int k = 0; k < 12; ++k) name += static_cast<char>(letter(rng));
    // The index keeps names distinct even if the letters repeat, so a set of them has exactly n
    // entries.
    out.push_back(name + "." + std::to_string(i) + ".test");
  }
  return out;
}

std::string lines(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += n + "\n";
  return text;
}

// Every kind of line the readers must handle, and the names it gives.
const std::string MESSY_RULES =
    "  Ads.Example.COM  \r\n"
    "# a comment\n"
    "   # an indented comment\n"
    "! kept whole\n"
    "0.0.0.0 hosts.example\n"
    "name.example # trailing words\n"
    "dot.example.\n"
    "\n\n \t \n"
    "ads.example.com\r"
    "doubleclick.net\n"
    "cr.only.example\rlf.example\n"
    "bad\xff\xfe" "name.example\n"
    "caf\xc3\xa9.example\n"
    "cut\xe2\x82.example\n"
    "last.example";
// CR, LF and CRLF each end a line, and the last line needs no ending. Only lines whose first
// visible character is '#' are dropped; a later '#' stays in the name. Bytes that are not valid
// UTF-8 vanish, so "bad\xff\xfename.example" becomes "badname.example" and the unfinished sequence
// in "cut" goes too, while the complete two-byte letter in "caf\xc3\xa9" stays. The two spellings
// of ads.example.com fold into one name.
const std::set<std::string> MESSY_NAMES = {
    "ads.example.com", "! kept whole",     "0.0.0.0 hosts.example", "name.example # trailing words",
    "dot.example.",    "cr.only.example",  "lf.example",            "badname.example",
    "caf\xc3\xa9.example", "cut.example",  "last.example",          "doubleclick.net",
};

TEST(FilterRuleSets, WithoutFilesTheBuiltInTablesAndCounts) {
  FilterFixture fx;
  fx.config.set("blacklist", Json::array({"doubleclick.net", "own.test", "other.test"}));
  auto filter = fx.make();
  EXPECT_TRUE(filter->is_ready());
  const auto sets = filter->rule_sets();
  EXPECT_EQ(names_of(*sets->block_set), builtin_extra());
  EXPECT_EQ(names_of(*sets->adult_set), std::set<std::string>(BUILTIN_ADULT_DOMAINS.begin(), BUILTIN_ADULT_DOMAINS.end()));
  EXPECT_EQ(names_of(*sets->malware_set),
            std::set<std::string>(BUILTIN_MALWARE_DOMAINS.begin(), BUILTIN_MALWARE_DOMAINS.end()));
  // The sums below rely on these three sizes, so a change to a built-in table must be carried into
  // them. Other filter tests use the same numbers.
  ASSERT_EQ(sets->block_set->size(), 70u);
  ASSERT_EQ(sets->adult_set->size(), 53u);
  ASSERT_EQ(sets->malware_set->size(), 14u);

  // 70 + 14 + 3 user entries (one also in the block set, counted twice); the
  // allow list never counts; the adult table only with the filter on.
  EXPECT_GT(sets->whitelist_set->size(), 0u);
  // No reload follows the change: rules_count() must read the setting on each call, giving 140
  // with the filter on and 87 with it off.
  fx.config.set("adult_block", true);
  EXPECT_EQ(filter->rules_count(), 84 + 3 + 53);
  fx.config.set("adult_block", false);
  EXPECT_EQ(filter->rules_count(), 84 + 3);
  fx.config.edit([](Json& d) { d.erase("adult_block"); });
  EXPECT_EQ(filter->rules_count(), 84 + 3);
}

// Both sources must follow the same line rules, so one messy text and one expected set serve for
// each. The built-in table is added because the block set contains it even without files.
TEST(FilterRuleSets, AssetAndDownloadedListGiveOneNamePerLine) {
  for (const bool from_asset : {true, false}) {
    FilterFixture fx;
    if (from_asset)
      fx.write_asset(MESSY_RULES);
    else
      fx.write_extra(MESSY_RULES);
    auto filter = fx.make();
    EXPECT_EQ(names_of(*filter->rule_sets()->block_set), with_builtin(MESSY_NAMES))
        << (from_asset ? "asset" : "downloaded list");
  }
}

TEST(FilterRuleSets, BothFilesAddUpWithEachNameOnce) {
  FilterFixture fx;
  fx.write_asset("a.test\nb.test\ndoubleclick.net\n");
  fx.write_extra("b.test\nc.test\nA.TEST\n");
  auto filter = fx.make();
  // Of the six lines only three names are new: A.TEST folds into a.test, b.test is in both files,
  // and doubleclick.net is already in the built-in table.
  EXPECT_EQ(names_of(*filter->rule_sets()->block_set), with_builtin({"a.test", "b.test", "c.test"}));
}

TEST(FilterRuleSets, DamagedAssetsGiveWhatPrecedesTheDamage) {
  const std::vector<std::string> names = random_names(3000, 7);
  const std::string text = lines(names);
  const std::string gz = q72test::gzip_bytes(text);
  const std::set<std::string> all(names.begin(), names.end());

  struct Damage {
    const char* what;
    std::string bytes;
    bool some_but_not_all;  // else: nothing, or all when `all_names`
    bool all_names;
  };
  // A gzip trailer has 8 bytes, so cutting 4 leaves the compressed data whole and every name
  // readable. The third header byte is the compression method; 9 instead of 8 makes the stream
  // unreadable from the start. Two members in a row must read as one text, and plain text is not
  // accepted in place of gzip.
  const std::vector<Damage> cases = {
      {"cut in the middle", gz.substr(0, gz.size() / 2), true, false},
      {"cut before the trailer", gz.substr(0, gz.size() - 4), false, true},
      {"garbage after the stream", gz + "not gzip", false, true},
      {"two members", q72test::gzip_bytes(lines({names.begin(), names.begin() + 1500})) +
                          q72test::gzip_bytes(lines({names.begin() + 1500, names.end()})),
       false, true},
      {"plain text", text, false, false},
      {"corrupted header", "\x1f\x8b\x09" + gz.substr(3), false, false},
      {"empty file", "", false, false},
  };
  for (const Damage& c : cases) {
    FilterFixture fx;
    // Written directly, since write_asset would compress the damaged bytes into a sound file.
    q72test::write_file(fx.paths.rules_bin, c.bytes);
    fx.write_extra("extra.test\n");
    auto filter = fx.make();
    std::set<std::string> got = names_of(*filter->rule_sets()->block_set);
    // The downloaded list is read whatever happened to the asset.
    EXPECT_EQ(got.erase("extra.test"), 1u) << c.what;
    // With the built-in names and extra.test taken out, whatever remains came from the asset.
    for (auto n : BUILTIN_EXTRA_DOMAINS) got.erase(std::string(n));
    if (c.all_names) {
      EXPECT_EQ(got, all) << c.what;
    } else if (!c.some_but_not_all) {
      EXPECT_TRUE(got.empty()) << c.what << ": " << got.size() << " names";
    } else {
      // A prefix of the list, with no name cut short at the damage.
      EXPECT_GT(got.size(), 0u) << c.what;
      EXPECT_LT(got.size(), names.size()) << c.what;
      // If k names were read, they must be the first k of the list. A name cut off at the damage
      // would be in the set but not in that prefix, and the comparison would fail.
      EXPECT_EQ(got, std::set<std::string>(names.begin(), names.begin() + static_cast<long>(got.size()))) << c.what;
    }
  }
}

// A folder at either path must neither make the constructor throw nor add names, which leaves the
// 70 built-in ones.
TEST(FilterRuleSets, AssetInPlaceOfAFolderIsPassedOver) {
  FilterFixture fx;
  fs::create_directories(fx.paths.rules_bin);
  fs::create_directories(fx.paths.extra_rules);
  auto filter = fx.make();
  EXPECT_EQ(filter->rule_sets()->block_set->size(), 70u);
}

TEST(FilterRuleSets, LineSplittingDoesNotDependOnChunks) {
  std::vector<std::string> whole;
  RuleLineSplitter one([&whole](std::string_view n) { whole.emplace_back(n); });
  one.feed(MESSY_RULES);
  // finish() delivers the last line, which has no line ending; without it last.example would be
  // missing.
  one.finish();
  ASSERT_EQ(std::set<std::string>(whole.begin(), whole.end()), MESSY_NAMES);
  // The cuts fall between CR and LF, inside multi-byte characters and at both ends, where one
  // chunk is empty. Comparing vectors checks order and repeats as well, which a set would hide.
  for (size_t cut = 0; cut <= MESSY_RULES.size(); ++cut) {
    std::vector<std::string> got;
    RuleLineSplitter two([&got](std::string_view n) { got.emplace_back(n); });
    two.feed(std::string_view(MESSY_RULES).substr(0, cut));
    two.feed(std::string_view(MESSY_RULES).substr(cut));
    two.finish();
    EXPECT_EQ(got, whole) << "cut at " << cut;
  }
}

TEST(FilterRuleSets, UserListsAreRebuiltFromTheSettings) {
  FilterFixture fx;
  fx.write_extra("extra.test\n");
  fx.config.set("whitelist", Json::array({" Keep.Test.. ", "drop.test", "", "  \t", "...", 42, "x.test."}));
  // Both entries normalise to bad.test, so the set holds a single name.
  fx.config.set("blacklist", Json::array({"BAD.test", "bad.test."}));
  auto filter = fx.make();
  auto before = filter->rule_sets();
  // Trimmed, lowered, trailing dots gone; blank entries and non-text skipped;
  // an entry of dots alone stays as the empty name.
  EXPECT_EQ(names_of(*before->whitelist_set), (std::set<std::string>{"keep.test", "drop.test", "", "x.test"}));
  EXPECT_EQ(names_of(*before->blacklist_set), (std::set<std::string>{"bad.test"}));

  // sync_user_lists reads no file: with the files gone the other sets stay.
  fs::remove(fx.paths.extra_rules);
  fx.config.set("whitelist", Json::array({"keep.test"}));
  // A missing key must act like an empty list, not keep the previous entries.
  fx.config.edit([](Json& d) { d.erase("blacklist"); });
  filter->sync_user_lists();
  auto after = filter->rule_sets();
  EXPECT_EQ(names_of(*after->whitelist_set), (std::set<std::string>{"keep.test"}));
  EXPECT_TRUE(after->blacklist_set->empty());
  // These compare pointers, not contents: the sync must carry over the very same set objects
  // instead of building equal copies.
  EXPECT_EQ(after->block_set, before->block_set);
  EXPECT_EQ(after->adult_set, before->adult_set);
  EXPECT_EQ(after->malware_set, before->malware_set);
  EXPECT_TRUE(filter->check_domain("extra.test").first);
  // drop.test has lost its allow entry and no other list names it, so it gets the reason for names
  // that match nothing.
  EXPECT_EQ(filter->check_domain("drop.test").second, "Temiz Trafik (DNS)");

  // A full rebuild reads the files again.
  filter->reload_all();
  EXPECT_FALSE(filter->check_domain("extra.test").first);
}

TEST(FilterRuleSets, RebuildsWithUnchangedSourcesPublishEqualSets) {
  FilterFixture fx;
  fx.write_asset(MESSY_RULES);
  fx.write_extra("extra.test\n");
  auto filter = fx.make();
  const auto first = filter->rule_sets();
  filter->reload_all();
  const auto second = filter->rule_sets();
  // A rebuild publishes a new snapshot even if nothing changed, and the old one stays readable for
  // whoever holds it. Equality therefore has to be checked on the names.
  EXPECT_NE(first, second);
  EXPECT_EQ(names_of(*first->block_set), names_of(*second->block_set));
  EXPECT_EQ(names_of(*first->whitelist_set), names_of(*second->whitelist_set));
}

TEST(FilterRuleSets, ShippedAssetHoldsTheListsWholeDomainRules) {
  // The asset the build made from the published lists, beside the engine.
  ASSERT_TRUE(fs::exists(RULES_BIN_PATH)) << RULES_BIN_PATH;
  FilterFixture fx;
  // Only the asset path is replaced, and it must be set before make(). The downloaded list stays
  // absent, so the block set is the shipped asset plus the built-in table.
  fx.paths.rules_bin = RULES_BIN_PATH;
  auto filter = fx.make();
  const DomainSet& block = *filter->rule_sets()->block_set;
  // Without a lower bound, an asset that could not be read would pass the check below on the
  // built-in names alone.
  EXPECT_GT(block.size(), 50000u);
  size_t not_a_rule_name = 0;
  block.for_each([&](std::string_view n) {
    // Each name is put back into the "||name^" form and must parse as a whole-domain rule, so a
    // stray comment or hosts line in the asset would be counted here.
    if (!adblock_rule_domain("||" + std::string(n) + "^")) ++not_a_rule_name;
  });
  // The built-in ad table's names have the same form, so every entry passes.
  EXPECT_EQ(not_a_rule_name, 0u);
}

}  // namespace
