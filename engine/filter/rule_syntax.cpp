#include "engine/filter/rule_syntax.h"

namespace q72 {
namespace {

constexpr bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::optional<std::string_view> adblock_rule_domain(std::string_view line) {
  if (!line.starts_with("||")) return std::nullopt;
  line.remove_prefix(2);
  size_t end = 0;
  while (end < line.size() && is_name_char(line[end])) ++end;
  const std::string_view name = line.substr(0, end);
  const std::string_view tail = line.substr(end);
  if (tail != "^" && tail != "^$important") return std::nullopt;
  // The last label: two or more letters, with at least one character before
  // its dot.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 < 2) return std::nullopt;
  for (char c : name.substr(dot + 1))
    if (c < 'a' || c > 'z') return std::nullopt;
  return name;
}

}  // namespace q72
