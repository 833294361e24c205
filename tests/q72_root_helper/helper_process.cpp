/*
 * Runs the helper executable and firewall listings and turns their output into values that tests
 * can compare. `run_helper` builds its command through `helper_argv`, and its result goes to
 * `result_of` when a test wants JSON instead of raw text. Failures are reported to the running
 * test, not thrown.
 */
#include "tests/q72_root_helper/helper_process.h"

#include <chrono>

#include <gtest/gtest.h>

#include "common/process.h"
#include "tests/support/sandbox_env.h"

namespace q72test {

std::string helper_executable() { return (bin_dir() / "Q72_Torvel_VPN_AdBlocker").string(); }

std::vector<std::string> helper_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {helper_executable(), "--q72-root-helper"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

HelperRun run_helper(const std::vector<std::string>& args, int timeout_s) {
  const auto r = q72::run_process(helper_argv(args), std::chrono::seconds(timeout_s));
  // A helper that did not exit by itself, for example because of the timeout, fails the test here;
  // the result is still returned.
  EXPECT_EQ(r.outcome, q72::RunResult::Outcome::Exited) << r.error;
  return HelperRun{r.code, r.out, r.err};
}

nlohmann::ordered_json result_of(const HelperRun& run) {
  EXPECT_FALSE(run.out.empty()) << run.err;
  // The first line feed must also be the last character, which rules out a second line and a
  // missing line end.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  try {
    return nlohmann::ordered_json::parse(run.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not JSON: " << run.out << " (" << e.what() << ")";
    return nlohmann::ordered_json::object();
  }
}

namespace {

// Splits the output into lines and skips empty ones: "a\n\nb" gives "a" and "b", the last even
// without a line feed. The exit code is not looked at.
std::vector<std::string> rule_lines(const std::vector<std::string>& argv) {
  std::string out;
  run(argv, &out);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    if (nl > start) lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> iptables_rules(const std::string& table, const std::string& chain) {
  return rule_lines({"iptables", "-w", "5", "-t", table, "-S", chain});
}

std::vector<std::string> ip6tables_rules(const std::string& chain) {
  return rule_lines({"ip6tables", "-w", "5", "-S", chain});
}

}  // namespace q72test
