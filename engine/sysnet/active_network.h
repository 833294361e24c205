#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace q72 {

// The active network link: the name netsh or NetworkManager gives it and its
// device. Callers use only conn_name, and only on Windows.
struct ActiveNetworkInfo {
  std::string conn_name;
  std::string dev_name;

  bool operator==(const ActiveNetworkInfo&) const = default;
};

// What a failed or empty listing gives.
inline const ActiveNetworkInfo WINDOWS_NETWORK_FALLBACK{"Ethernet", "Ethernet"};
inline const ActiveNetworkInfo LINUX_NETWORK_FALLBACK{"", "wlp0s20f3"};

// The fields of one line of nmcli's terse output, split at every ":". The
// "\:" escape nmcli puts into values is deliberately not undone: a name
// holding a colon shifts the fields, and its line is then not recognised.
std::vector<std::string> split_nmcli_terse_line(std::string_view line);

// The first connected, non-loopback adapter of `netsh interface ipv4 show
// interfaces` output, as (name, name); the fallback when none qualifies.
ActiveNetworkInfo active_network_from_netsh(std::string_view output);
// The first wired or wireless connection of `nmcli -t -f NAME,TYPE,DEVICE
// connection show --active` output, as (NAME, DEVICE); the fallback when none
// qualifies.
ActiveNetworkInfo active_network_from_nmcli(std::string_view output);

}  // namespace q72
