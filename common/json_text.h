#pragma once
// The one JSON writer for what peers read as a line of text: the helper's
// answers and the requests of the WARP API. nlohmann's dump() writes no
// blanks; these peers expect ", " and ": ", as their own clients send.
#include <string>

#include <nlohmann/json.hpp>

namespace q72 {

// Compact JSON with ", " and ": " separators, members in their stored order,
// non-ASCII text written as UTF-8 (an invalid byte becomes U+FFFD), control
// characters escaped. No line break at the end.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace q72
