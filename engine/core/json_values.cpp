/*
 * Reads loosely typed settings values as a truth value or a whole number by testing the stored
 * JSON type in turn. Neither function changes the value or reports a reason: what json_int cannot
 * represent comes back as nullopt, so the caller picks the fallback.
 */
#include "engine/core/json_values.h"

#include <charconv>
#include <cstdint>
#include <cmath>

#include "common/text_util.h"

namespace q72 {

bool json_truth(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

std::optional<long long> json_int(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_float()) {
    // Cut before the range test, so 2.9 gives 2 and -2.9 gives -2; NaN and the infinities fail
    // isfinite below.
    const double d = std::trunc(v.get<double>());
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    std::string_view s = trim_view(v.get_ref<const std::string&>());
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    long long out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars takes a minus but no plus, hence the plus cut by hand. "+-5" would otherwise read
    // as -5, and "12abc" stops short of the end.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || (plus && s.front() == '-'))
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace q72
