#pragma once
// Letter case by Unicode rules, for program names shown to the user: a
// process name may be anything the system allows, not only ASCII.
#include <string>
#include <string_view>

namespace q72 {

// Every letter in lower case. Input that is not valid UTF-8 has its bad bytes
// replaced first.
std::string to_lower_unicode(std::string_view s);
// The first character in upper (title) case, every other in lower case.
std::string capitalize_unicode(std::string_view s);

}  // namespace q72
