#pragma once
// The program scan's row, apart from the inspector that makes it, so the
// window can hold rows without the scan's machinery.
#include <string>
#include <vector>

namespace q72 {

// One program row of the scan, by display name.
struct ScannedApp {
  std::string name;      // display name; in a history row the blocked-count key
  std::string raw_name;  // the process name of the row's first socket
  std::vector<std::string> remote_endpoints;  // "TCP -> <label>:<port>", first met first
  long long active_connections = 0;           // loopback and unconnected sockets included
  long long blocked_count = 0;
  std::vector<std::string> pids_list;         // sorted as text: "1200" before "88"
  long long pid_count = 0;
  std::string protocols_str;                  // "TCP", "UDP", "TCP/UDP"; "DNS/HTTPS" in a history row
  std::vector<std::string> remote_ips_list;   // non-loopback peers, sorted as text
  std::string sample_remote;                  // label of the first remote address
};

}  // namespace q72
