#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q72 {

// Replaces every invalid UTF-8 sequence with U+FFFD, so command output from a
// non-UTF-8 locale is shown instead of turning a run into a failure.
std::string utf8_sanitize(std::string_view in);
// Same walk, but the invalid bytes are left out without a trace.
std::string utf8_drop_invalid(std::string_view in);
bool is_valid_utf8(std::string_view in);
// Drops every invalid UTF-8 sequence without replacement; the rest is kept.
std::string utf8_drop_invalid(std::string_view in);

// Removes leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);

// Command output as the logs keep it: UTF-8 with replacement, CR LF and lone
// CR turned into LF, surrounding white space removed.
std::string clean_command_output(std::string_view raw);

// Splits text at every line break a text reader knows (LF, CR LF, CR, VT, FF,
// FS, GS, RS, NEL, LS, PS); a break at the very end adds no empty line.
std::vector<std::string_view> split_text_lines(std::string_view text);

std::string join(const std::vector<std::string>& words, std::string_view sep);
std::vector<std::string> split_whitespace(std::string_view s);
// Lines of a tool's output or a text file: breaks are "\n", "\r\n" and "\r";
// empty lines are kept, a final break starts no further line.
std::vector<std::string> split_lines(std::string_view s);

// A number written in ASCII digits only (no sign, no blank), when it is at
// most `max`; leading zeros are allowed.
std::optional<unsigned long long> ascii_decimal(std::string_view s, unsigned long long max);

// Integers grouped by "," every three digits, whatever the locale says.
std::string group_thousands(long long value);
// Fixed-point with exactly `decimals` digits after a "." (nearest, ties to
// even on the exact binary value), whatever the locale says; "inf" and "nan"
// as such.
std::string format_fixed(double value, int decimals);

}  // namespace q72
