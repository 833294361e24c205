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

}  // namespace q72test
