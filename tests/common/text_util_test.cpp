/*
 * Checks the text helpers with tables of input and expected output. Two of them treat broken UTF-8
 * differently, one putting U+FFFD in its place and one removing it; the others group digits, trim,
 * split and parse plain decimals. The helpers are called on their own and share no state.
 */
#include "common/text_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace q72;

TEST(TextUtil, Utf8SanitizeTable) {
  struct Case {
    std::string in, out;
  };
  // Replacement goes byte by byte for the overlong and surrogate rows: C0 AF becomes two U+FFFD
  // and ED A0 80 becomes three. A lone C3 becomes one.
  const Case cases[] = {
      {"plain", "plain"},
      {"Türkçe ığüşöç", "Türkçe ığüşöç"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                    // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_sanitize(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(utf8_sanitize(c.in)));
  }
}

TEST(TextUtil, Utf8DropInvalidTable) {
  struct Case {
    std::string in, out;
  };
  // Dropping must not swallow the byte that breaks a sequence: in E2 82 41 the first two bytes go,
  // and the A that ended the sequence early stays.
  const Case cases[] = {
      {"Türkçe ığüşöç", "Türkçe ığüşöç"},
      {"a\xff" "b", "ab"},
      {"\xE2\x82" "A", "A"},                 // cut three-byte sequence, next byte kept
      {"\xC0\xAF" "x", "x"},                 // overlong
      {"\xED\xA0\x80" "y", "y"},             // surrogate
      {"\xF4\x90\x80\x80" "z", "z"},         // above U+10FFFF
      {"k\xC3", "k"},                        // cut at the end
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_drop_invalid(c.in), c.out) << c.in;
}

TEST(TextUtil, GroupingTrimSplit) {
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1000), "1,000");
  EXPECT_EQ(group_thousands(1234567), "1,234,567");
  EXPECT_EQ(group_thousands(-1234), "-1,234");
  EXPECT_EQ(trim("  a b \r\n"), "a b");
  EXPECT_EQ(split_whitespace(" a  b\tc\n"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(to_lower_ascii("ExAmPle.COM"), "example.com");
}

TEST(TextUtil, SplitLinesKeepsEmptyLinesButNoFinalOne) {
  using L = std::vector<std::string>;
  // A CR LF pair is one line end, a lone CR is another. In "a\r\r\n" the first CR ends "a" and the
  // following pair ends an empty line, giving two entries.
  const std::pair<const char*, L> cases[] = {
      {"", L{}},
      {"\n", L{""}},
      {"a", L{"a"}},
      {"a\n", L{"a"}},
      {"\nno\n1420\n", L{"", "no", "1420"}},
      {"a\r\nb\rc\n\nd", L{"a", "b", "c", "", "d"}},
      {"a\r\r\n", L{"a", ""}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(split_lines(text), want) << text;
}

TEST(TextUtil, AsciiDecimalTakesPlainDigitsUpToTheLimit) {
  using R = std::optional<unsigned long long>;
  // The last rows sit at the edge of the type: 18446744073709551615 is accepted, and one more must
  // be refused rather than wrap round to 0.
  constexpr auto ULL_MAX = std::numeric_limits<unsigned long long>::max();
  const struct {
    const char* text;
    unsigned long long max;
    R want;
  } cases[] = {
      {"", 10, std::nullopt},
      {"0", 0, 0ull},
      {"007", 10, 7ull},
      {"255", 255, 255ull},
      {"256", 255, std::nullopt},
      {"+1", 10, std::nullopt},
      {" 1", 10, std::nullopt},
      {"1a", 10, std::nullopt},
      {"18446744073709551615", ULL_MAX, ULL_MAX},
      {"18446744073709551616", ULL_MAX, std::nullopt},
      {"99999999999999999999999", ULL_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_decimal(c.text, c.max), c.want) << c.text << " max " << c.max;
}
