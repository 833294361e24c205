#pragma once
// Rule syntax of the published block lists that the filter's names come from.
#include <optional>
#include <string_view>

namespace q72 {

// The name of a whole-domain block rule "||name^" or "||name^$important" in
// a trimmed, lower-cased line: the name is made of a-z, 0-9, ".", "_" and "-"
// and ends in a dot and two or more letters. Any other line (another option,
// an exception "@@", a wildcard, a path, a numeric last label) gives nothing.
std::optional<std::string_view> adblock_rule_domain(std::string_view line);

}  // namespace q72
