/*
 * Decides whether a network interface name has an acceptable form, looking only at its characters
 * and length and not at whether such an interface exists.
 */
#include "q72_root_helper/base/validate.h"

#include <string_view>

#include "common/text_util.h"

namespace q72::root_helper {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool validate_iface(const std::string& iface) {
  if (iface.empty()) return false;
  const std::string_view name = trim_view(iface);
  if (name.empty() || name.size() > 15) return false;
  // Refuses a leading '-', which a command could read as an option.
  if (!is_ascii_alnum(name[0])) return false;
  for (char c : name.substr(1))
    if (!is_ascii_alnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

}  // namespace q72::root_helper
