// The names a downloaded feed gives: filter-syntax block rules and hosts
// lines, from either feed, and nothing a hosts file could misread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/filter/rule_feed_parser.h"

using namespace q72;

namespace {

// Feeds text to parse_rule_feed and gathers the names it hands to the callback, in order and with
// repeats, so that the tests can compare whole lists. The tests cover one line at a time, then the
// splitting into lines, then is_feed_host_name on its own. Each name is copied out of the
// string_view, so the result does not depend on the parsed text.
std::vector<std::string> names_from(const std::string& text) {
  std::vector<std::string> out;
  parse_rule_feed(text, [&out](std::string_view name) { out.emplace_back(name); });
  return out;
}

using Names = std::vector<std::string>;

TEST(RuleFeedParser, EachLineGivesAtMostOneName) {
  const std::vector<std::pair<std::string, Names>> cases = {
      // filter syntax
      {"||ads.example.com^", {"ads.example.com"}},
      {"||ADS.Example.COM^", {"ads.example.com"}},
      {"  ||ads.example.com^$important \t", {"ads.example.com"}},
      {"||ads.example.com^$IMPORTANT", {"ads.example.com"}},
      {"||ads.example.com^$third-party", {}},
      {"@@||ads.example.com^", {}},
      {"||ads.*.example.com^", {}},
      {"||10.0.0.1^", {}},
      {"||ads.example.c0m^", {}},
      {"||ads.example.c-m^", {}},
      // hosts syntax
      {"0.0.0.0 ads.example.com", {"ads.example.com"}},
      {"127.0.0.1\tTracker.Example.NET", {"tracker.example.net"}},
      {"0.0.0.0   ads.example.com   # a comment", {"ads.example.com"}},
      {"0.0.0.0 ads.example.com other.example.com", {"ads.example.com"}},
      {"0.0.0.0 local.localdomain", {"local.localdomain"}},
      {"0.0.0.0 localhost", {}},
      {"127.0.0.1 localhost", {}},
      {"0.0.0.0 0.0.0.0", {}},
      {"0.0.0.0 nodot", {}},
      {"0.0.0.0", {}},
      {"::1 ads.example.com", {}},
      {"255.255.255.255 broadcasthost", {}},
      {"192.168.1.1 router.example", {}},
      {"0.0.0.00 ads.example.com", {}},
      // comments and headers, indented ones too
      {"# 0.0.0.0 ads.example.com", {}},
      {"   ! ||ads.example.com^", {}},
      {"[Adblock Plus 2.0]", {}},
      {"", {}},
      {" \t ", {}},
      // names a hosts file could misread are not taken
      {"0.0.0.0 ads.example.com#x", {}},
      {"0.0.0.0 caf\xc3\xa9.example", {}},
      {"0.0.0.0 a/b.example", {}},
      {"0.0.0.0 " + std::string(64, 'a') + ".example", {}},
      {"0.0.0.0 " + std::string(63, 'a') + ".example", {std::string(63, 'a') + ".example"}},
      {"||" + std::string(250, 'a') + ".com^", {}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(names_from(line), expected) << line;
}

TEST(RuleFeedParser, SplitsAtEveryKindOfLineBreak) {
  const std::string breaks[] = {"\n", "\r\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e",
                                "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
  for (const std::string& br : breaks) {
    // Were a break missed, the text after it would join the line before: two.example would be lost
    // behind the first rule, or four.example inside the comment.
    const std::string text = "||one.example^" + br + "0.0.0.0 two.example" + br + "# three.example" + br +
                             "||four.example^";
    EXPECT_EQ(names_from(text), (Names{"one.example", "two.example", "four.example"})) << testing::PrintToString(br);
  }
  // Neither a bare continuation byte nor an unrelated three-byte character
  // breaks a line.
  EXPECT_EQ(names_from("0.0.0.0 a.example \xe2\x80\xa6 ||b.example^\n"), Names{"a.example"});
  // The same name twice is passed on twice; the update keeps it once.
  EXPECT_EQ(names_from("||a.example^\n0.0.0.0 a.example"), (Names{"a.example", "a.example"}));
}

TEST(RuleFeedParser, HostNameRule) {
  std::string four_labels;
  // Four labels of 50 characters with their dots make 204, so a last label of 49 reaches 253 and
  // one of 50 goes over. Each label stays under 63, so the total length alone decides.
  for (int i = 0; i < 4; ++i) four_labels += std::string(50, 'x') + ".";
  // Upper case passes here; lowercasing shows only in the parser's output. A name with a space or
  // line break must fail, since in a hosts file it would read as several names or begin a new
  // entry.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.b", true},
      {"ads-1_x.Example.COM", true},
      {std::string(63, 'x') + ".example", true},
      {std::string(64, 'x') + ".example", false},
      {four_labels + std::string(49, 'x'), true},  // 253 characters
      {four_labels + std::string(50, 'x'), false},
      {"nodot", false},
      {"", false},
      {"a b.example", false},
      {"a\n0.0.0.0 b.example", false},
      {"a\tb.example", false},
      {"a#b.example", false},
      {"a*.example", false},
      {"a:b.example", false},
      {"caf\xc3\xa9.example", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_feed_host_name(name), ok) << name;
}

}  // namespace
