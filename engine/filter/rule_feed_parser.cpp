/*
 * Turns a feed's text into blocked names in one pass. The text is cut at line breaks, each line is
 * trimmed and lowered into a buffer shared by all lines, read as a filter rule first and as a
 * hosts line otherwise, and checked as a host name before it reaches the sink. The name passed on
 * points into that buffer, so a sink that keeps it must copy it.
 */
#include "engine/filter/rule_feed_parser.h"

#include <optional>
#include <string>

#include "common/text_util.h"
#include "engine/filter/rule_syntax.h"

namespace q72 {
namespace {

constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Length of the line break starting at text[i], 0 when there is none.
size_t line_break_at(std::string_view text, size_t i) {
  switch (text[i]) {
    case '\r':
      return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    case '\n':
    case '\v':
    case '\f':
    case '\x1c':
    case '\x1d':
    case '\x1e':
      return 1;
    // C2 and E2 also begin ordinary characters, so the bytes after them decide. Near the end of
    // the text substr is merely shorter, and a cut sequence counts as no break.
    case '\xc2':  // U+0085 next line
      return text.substr(i, 2) == "\xc2\x85" ? 2 : 0;
    case '\xe2':  // U+2028 line separator, U+2029 paragraph separator
      return text.substr(i, 3) == "\xe2\x80\xa8" || text.substr(i, 3) == "\xe2\x80\xa9" ? 3 : 0;
    default:
      return 0;
  }
}

// The next field of a line split at runs of white space; empty at the end.
std::string_view next_field(std::string_view& rest) {
  size_t i = 0;
  while (i < rest.size() && is_ascii_space(rest[i])) ++i;
  size_t j = i;
  while (j < rest.size() && !is_ascii_space(rest[j])) ++j;
  const std::string_view field = rest.substr(i, j - i);
  rest.remove_prefix(j);
  return field;
}

std::optional<std::string_view> hosts_line_domain(std::string_view line) {
  std::string_view rest = line;
  const std::string_view address = next_field(rest);
  if (address != "0.0.0.0" && address != "127.0.0.1") return std::nullopt;
  // Fields after the name, such as a trailing comment, do not matter.
  const std::string_view name = next_field(rest);
  if (name.empty() || name.find('.') == std::string_view::npos) return std::nullopt;
  if (name == "0.0.0.0" || name == "localhost") return std::nullopt;
  return name;
}

void parse_line(std::string_view raw, std::string& lowered, const std::function<void(std::string_view)>& sink) {
  const std::string_view trimmed = trim_view(raw);
  if (trimmed.empty()) return;
  const char first = trimmed.front();
  if (first == '#' || first == '!' || first == '[') return;
  lowered.assign(trimmed);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::optional<std::string_view> name = adblock_rule_domain(lowered);
  if (!name) name = hosts_line_domain(lowered);
  if (name && is_feed_host_name(*name)) sink(*name);
}

}  // namespace

bool is_feed_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.find('.') == std::string_view::npos) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // The count restarts at each dot: a label's 63rd character passes and its 64th rejects the
    // whole name.
    if (!ok || ++label > 63) return false;
  }
  return true;
}

void parse_rule_feed(std::string_view text, const std::function<void(std::string_view name)>& sink) {
  std::string lowered;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t br = line_break_at(text, i);
    if (br == 0) {
      ++i;
      continue;
    }
    // With "ab", CR, LF, "c", the break at 2 is 2 long: the line is bytes 0 and 1 and the next
    // starts at 4, so the pair adds no empty line.
    parse_line(text.substr(start, i - start), lowered, sink);
    i += br;
    start = i;
  }
  // The last line needs no break after it; when the text ends in one, this piece is empty and is
  // skipped.
  parse_line(text.substr(start), lowered, sink);
}

}  // namespace q72
