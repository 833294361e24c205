/*
 * Brings a name into one comparable form and tests it against the ending, keyword and mail-prefix
 * tables. Normalising comes first, because the tests compare bytes exactly and the tables are
 * lower case. The keyword test uses an index built at compile time; the other two walk their
 * tables.
 */
#include "engine/filter/domain_decision.h"

#include <cstring>

#include "common/text_util.h"

namespace q72 {
namespace {

constexpr bool is_keyword_fence(char c) { return c == '.' || c == '-' || c == '_'; }
constexpr bool is_keyword_tail(char c) { return is_keyword_fence(c) || (c >= '0' && c <= '9'); }

// The keywords grouped by first byte, so a label start is compared only with
// the few keywords that can match there.
struct KeywordIndex {
  std::array<std::string_view, ADULT_KEYWORDS.size()> sorted{};
  // Keywords for byte b fill sorted[begin[b]] up to, not including, sorted[end[b]]; equal bounds
  // mean none. Positions must fit an unsigned char.
  std::array<unsigned char, 256> begin{};
  std::array<unsigned char, 256> end{};
};

constexpr KeywordIndex make_keyword_index() {
  KeywordIndex ix;
  size_t n = 0;
  for (int b = 0; b < 256; ++b) {
    ix.begin[b] = static_cast<unsigned char>(n);
    for (auto k : ADULT_KEYWORDS)
      if (static_cast<unsigned char>(k.front()) == b) ix.sorted[n++] = k;
    ix.end[b] = static_cast<unsigned char>(n);
  }
  return ix;
}
constexpr KeywordIndex KEYWORDS = make_keyword_index();
static_assert(KEYWORDS.end[255] == ADULT_KEYWORDS.size());

}  // namespace

// Without capitals the view points into the caller's text, which must then outlive this object.
// Otherwise it points into the object's own buffer, hence no copying.
NormalizedName::NormalizedName(std::string_view raw) {
  std::string_view s = trim_view(raw);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  bool has_upper = false;
  for (char c : s)
    if (c >= 'A' && c <= 'Z') {
      has_upper = true;
      break;
    }
  if (!has_upper) {
    view_ = s;
    return;
  }
  char* out = inline_;
  if (s.size() > sizeof inline_) {
    long_.assign(s);
    out = long_.data();
  } else {
    std::memcpy(inline_, s.data(), s.size());
  }
  for (size_t i = 0; i < s.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  view_ = std::string_view(out, s.size());
}

bool has_adult_ending(std::string_view name) {
  for (auto tld : ADULT_TLDS)
    if (name.ends_with(tld)) return true;
  return false;
}

bool has_adult_keyword(std::string_view name) {
  for (size_t p = 0; p < name.size(); ++p) {
    // A keyword may start only at a fence: "my-cam4.com" matches "cam4", "webcam4.com" does not.
    if (p > 0 && !is_keyword_fence(name[p - 1])) continue;
    const auto first = static_cast<unsigned char>(name[p]);
    const size_t left = name.size() - p;
    // Every keyword is tried, so a longer one still matches where a shorter
    // one fails the test on the character after it ("porno." after "porn").
    for (size_t i = KEYWORDS.begin[first]; i < KEYWORDS.end[first]; ++i) {
      const std::string_view k = KEYWORDS.sorted[i];
      if (k.size() > left) continue;
      // The index already matched the first byte.
      size_t j = 1;
      while (j < k.size() && name[p + j] == k[j]) ++j;
      if (j < k.size()) continue;
      // The length test comes first, so nothing is read past the end. "porn2.net" matches;
      // "pornography.org" does not.
      if (k.size() == left || is_keyword_tail(name[p + k.size()])) return true;
    }
  }
  return false;
}

bool has_mail_prefix(std::string_view name) {
  for (auto prefix : MAIL_HOST_PREFIXES)
    if (name.starts_with(prefix)) return true;
  return false;
}

}  // namespace q72
