// Whole-domain block rules of the published lists the rule asset is made from.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/filter/rule_file_reader.h"
#include "engine/filter/rule_syntax.h"

using namespace q72;

namespace {

// Checks which filter-list lines yield a domain name through adblock_rule_domain and which yield
// nothing. The first test hands single lines straight to the parser; the second sends raw text
// through RuleLineSplitter, whose callback calls the same parser. Both are needed because the
// parser itself takes neither upper case nor trailing blanks.
TEST(AdblockRuleDomain, OnlyPlainWholeDomainRules) {
  // The name is what stands between || and ^, unchanged, so the odd dots of .x.co and a..b.co
  // stay. Of the options tried, only a lone $important is accepted; adding third-party to it gives
  // no name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"||ads.example.com^", "ads.example.com"},
      {"||ads.example.com^$important", "ads.example.com"},
      {"||a_b-c.9x.example^", "a_b-c.9x.example"},
      {"||x.co^", "x.co"},
      {"||.x.co^", ".x.co"},
      {"||a..b.co^", "a..b.co"},
      {"||ads.example.com^$third-party", std::nullopt},
      {"||ads.example.com^$important,third-party", std::nullopt},
      {"||ads.example.com^$importantx", std::nullopt},
      {"@@||ads.example.com^", std::nullopt},
      {"||ads.*.example.com^", std::nullopt},
      {"||ads.example.com/path^", std::nullopt},
      {"||ads.example.com", std::nullopt},
      {"||ads.example.com^^", std::nullopt},
      {"||ads.example.com^ ", std::nullopt},
      {"|ads.example.com^", std::nullopt},
      {"ads.example.com", std::nullopt},
      {"||192.168.0.1^", std::nullopt},
      {"||example.c^", std::nullopt},
      {"||example.co1^", std::nullopt},
      {"||example.c-m^", std::nullopt},
      {"||example^", std::nullopt},
      {"||.com^", std::nullopt},
      {"||^", std::nullopt},
      {"||ADS.example.com^", std::nullopt},  // the readers lower-case lines first
      {"! ||ads.example.com^", std::nullopt},
  };
  for (const auto& [line, name] : cases) {
    const auto got = adblock_rule_domain(line);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, name) << line;
  }
}

TEST(AdblockRuleDomain, MixedCaseRulesThroughTheLineReader) {
  std::vector<std::string> names;
  RuleLineSplitter split([&names](std::string_view line) {
    if (auto n = adblock_rule_domain(line)) names.emplace_back(*n);
  });
  // The line must arrive without its \r, trimmed and lower-cased, or both rules would be refused.
  // The title and the bracketed header give no name, which leaves two.
  split.feed("! Title: a list\r\n||Ads.Example.COM^$IMPORTANT\r\n  ||tracker.example^  \n[Adblock Plus 2.0]\n");
  split.finish();
  EXPECT_EQ(names, (std::vector<std::string>{"ads.example.com", "tracker.example"}));
}

}  // namespace
