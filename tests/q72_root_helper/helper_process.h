#pragma once
// Runs the real executable in helper mode inside the test's namespace.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace q72test {

struct HelperRun {
  int code = -1;
  std::string out;
  std::string err;
};

std::string helper_executable();
// [executable, "--q72-root-helper", args...]
std::vector<std::string> helper_argv(const std::vector<std::string>& args);
HelperRun run_helper(const std::vector<std::string>& args, int timeout_s = 60);
// The one result line parsed, order kept; fails the test when it is not one line of JSON.
nlohmann::ordered_json result_of(const HelperRun& run);

// Lines of `iptables [-t table] -S chain`.
std::vector<std::string> iptables_rules(const std::string& table, const std::string& chain);
// Lines of `ip6tables -S chain` (filter table).
std::vector<std::string> ip6tables_rules(const std::string& chain);

// nat OUTPUT as `iptables -S` lists it with the guard's redirect in place
// (both rules at the top, TCP first), and with nothing in it.
inline const std::vector<std::string> NAT_OUTPUT_REDIRECTED = {
    "-P OUTPUT ACCEPT",
    "-A OUTPUT -d 127.0.0.53/32 -p tcp -m tcp --dport 53 -j DNAT --to-destination 127.0.0.1:5354",
    "-A OUTPUT -d 127.0.0.53/32 -p udp -m udp --dport 53 -j DNAT --to-destination 127.0.0.1:5354",
};
inline const std::vector<std::string> NAT_OUTPUT_EMPTY = {"-P OUTPUT ACCEPT"};
inline std::vector<std::string> nat_output_rules() { return iptables_rules("nat", "OUTPUT"); }

}  // namespace q72test
