/*
 * Picks the active connection out of text that netsh or nmcli has already printed; no command is
 * run here. Both parsers return the first line that qualifies and otherwise a fixed fallback, so
 * empty output still gives a value.
 */
#include "engine/sysnet/active_network.h"

#include "common/text_util.h"

namespace q72 {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> split_nmcli_terse_line(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  // "a:b:" gives "a", "b" and, from the piece after the loop, "": there is one field more than
  // there are colons.
  for (size_t colon; (colon = line.find(':', start)) != std::string_view::npos; start = colon + 1) {
    fields.emplace_back(line.substr(start, colon - start));
  }
  fields.emplace_back(line.substr(start));
  return fields;
}

ActiveNetworkInfo active_network_from_netsh(std::string_view output) {
  for (const std::string& line : split_lines(output)) {
    const std::vector<std::string> tokens = split_whitespace(line);
    if (tokens.size() < 5) continue;
    // A numeric first column tells an adapter row from the headings and the dashed rule.
    if (!all_digits(tokens[0])) continue;
    // The state is looked for on the whole line, not in its column.
    const std::string lower = to_lower_ascii(line);
    if (lower.find("connected") == std::string::npos) continue;
    // "disconnected" contains "connected" and so passes the test before; this one takes it out.
    if (lower.find("disconnected") != std::string::npos) continue;
    // A name may hold spaces, so it is everything from the fifth column on: "12 25 1500 connected
    // Wi-Fi 2" gives "Wi-Fi 2".
    const std::string name = join(std::vector<std::string>(tokens.begin() + 4, tokens.end()), " ");
    if (to_lower_ascii(name).find("loopback") != std::string::npos) continue;
    return {name, name};
  }
  return WINDOWS_NETWORK_FALLBACK;
}

ActiveNetworkInfo active_network_from_nmcli(std::string_view output) {
  for (const std::string& line : split_lines(output)) {
    const std::vector<std::string> fields = split_nmcli_terse_line(line);
    if (fields.size() < 3) continue;
    if (fields[1] == "802-11-wireless" || fields[1] == "802-3-ethernet") return {fields[0], fields[2]};
  }
  return LINUX_NETWORK_FALLBACK;
}

}  // namespace q72
