#pragma once
// Standard Base64 as profiles write keys, read leniently: characters outside
// the alphabet are skipped and reading stops at the fill that completes a
// group. What is left over without its fill is an error.
#include <stdexcept>
#include <string>
#include <string_view>

namespace q72::root_helper {

// Thrown with a description that never repeats the text (it may be a key).
class Base64Error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::string decode_base64_lenient(std::string_view text);

}  // namespace q72::root_helper
