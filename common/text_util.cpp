/*
 * Turns raw bytes, such as command output, into valid UTF-8 text and splits, trims, joins and
 * formats strings without consulting the locale. The UTF-8 functions share one decoder, which
 * reports a sequence's length or 0, so each caller decides what happens to a bad byte. Command
 * output is repaired first, then its line breaks are unified, then its ends are trimmed. Nothing
 * here keeps state between calls. Functions returning string views point into the caller's text,
 * which must outlive them.
 */
#include "common/text_util.h"

#include <charconv>
#include <cstdint>

namespace q72 {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8_seq_len(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t len;
  uint32_t min;
  uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length; it exposes overlong forms once cp is
    // complete.
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of input is invalid; checking here keeps the loop below within
  // bounds.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Well-formed bits can still be illegal: C0 AF decodes to 0x2F, below min 0x80; ED A0 80 gives
  // the surrogate 0xD800; F4 90 80 80 gives 0x110000, past the last code point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view in) {
  for (size_t i = 0; i < in.size();) {
    const size_t n = utf8_seq_len(in, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_sanitize(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const size_t n = utf8_seq_len(in, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Advancing a single byte lets decoding resume at the next possible lead byte: E2 82 41
      // yields two replacement characters and then "A".
      ++i;
    } else {
      out.append(in.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string utf8_drop_invalid(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const size_t n = utf8_seq_len(in, i);
    if (n == 0) {
      ++i;
    } else {
      out.append(in.substr(i, n));
      i += n;
    }
  }
  return out;
}

static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string clean_command_output(std::string_view raw) {
  const std::string text = utf8_sanitize(raw);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair, which would otherwise become two line breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return trim(out);
}

namespace {

// Length of the line break at text[i], 0 when there is none.
size_t line_break_at(std::string_view text, size_t i) {
  const char c = text[i];
  if (c == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f' || c == '\x1c' || c == '\x1d' || c == '\x1e') return 1;
  // Matching at every byte offset cannot hit the middle of a character in valid UTF-8, since C2
  // and E2 are never continuation bytes.
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("\xC2\x85")) return 2;                                          // NEL
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // LS, PS
  return 0;
}

}  // namespace

std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t br = line_break_at(text, i);
    if (br == 0) {
      ++i;
      continue;
    }
    out.push_back(text.substr(start, i - start));
    i += br;
    start = i;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += words[i];
  }
  return out;
}

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    // Trailing white space leaves i and j both at the end, and must not add an empty word.
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n' && s[i] != '\r') continue;
    out.emplace_back(s.substr(start, i - start));
    // Steps onto the LF so that start lands after the whole pair.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

std::optional<unsigned long long> ascii_decimal(std::string_view s, unsigned long long max) {
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v never overflows or exceeds max. With max 255 and "256", v is
    // 25 and d is 6: (255 - 6) / 10 is 24, so it is refused. The d > max test comes first because
    // max - d would wrap.
    if (d > max || v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string group_thousands(long long value) {
  const bool neg = value < 0;
  // Negating in unsigned arithmetic also handles the minimum long long, whose positive counterpart
  // does not fit the signed type.
  unsigned long long v = neg ? 0ULL - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value);
  std::string digits = std::to_string(v);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // Places a comma where the remaining digits are a multiple of three: 1234567 gets them at i =
    // 1 and i = 4. Index 0 is excluded so 123 gains no leading comma.
    if (i && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return neg ? "-" + out : out;
}

std::string format_fixed(double value, int decimals) {
  // Large enough for the longest double in fixed notation (about 310 digits).
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // to_chars reports an error when the digits and requested decimals exceed the buffer; the result
  // is then "0".
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

}  // namespace q72
