#pragma once
// What older versions of the program left in NetworkManager profiles: how a
// profile is recognised as touched and the command that sets it back.
#include <string>
#include <string_view>
#include <vector>

namespace q72 {

// Public resolvers that older versions wrote as static DNS servers.
inline const std::vector<std::string> LEGACY_DNS_MARKERS = {"1.1.1.1", "1.0.0.1", "1.1.1.3",
                                                            "1.0.0.3", "9.9.9.9", "149.112.112.112"};
// MTU values that older versions wrote, as nmcli prints them.
inline const std::vector<std::string> LEGACY_MTU_VALUES = {"1420", "1360"};

// One line of `nmcli -t -f NAME,TYPE,DEVICE connection show`.
struct NmProfileLine {
  std::string conn_name;
  std::string conn_type;
  std::string dev_name;
  std::string mtu_prop;  // the MTU property of its type
};

// The profiles the clean-up examines (wired and Wi-Fi), in listing order.
// Fields are split at every ":" and kept as printed (nmcli's "\:" escape is
// not undone), so a name holding a colon is passed over.
std::vector<NmProfileLine> legacy_candidate_profiles(std::string_view listing);

// The three values `nmcli -g ipv4.dns,ipv4.ignore-auto-dns,<mtu_prop>`
// printed, one a line; a missing line is empty.
struct NmProfileValues {
  std::string dns;  // trimmed
  std::string ign;  // trimmed, lower case
  std::string mtu;  // trimmed
};
NmProfileValues parse_profile_values(std::string_view output);

// True when one entry of the DNS list (comma or white space separated) is a
// whole marker address: "1.1.1.10" is not "1.1.1.1".
bool dns_list_has_legacy_marker(std::string_view dns_list);

// The modify command for a profile, or an empty list when it is clean.
std::vector<std::string> legacy_reset_command(const NmProfileLine& profile, const NmProfileValues& values);

}  // namespace q72
