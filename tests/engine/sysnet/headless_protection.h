#pragma once
// What the tests of protection with the headless engine and the real guard
// share: a fixture that starts engines with protection on in the test's
// namespace and what the status endpoint says; the attackers come from
// other_user.h.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/helper_protocol.h"
#include "common/process.h"
#include "tests/support/headless_process.h"
#include "tests/support/other_user.h"
#include "tests/support/sandbox_env.h"

namespace q72test {

// What the status endpoint says "running" is; nothing when it did not answer.
inline std::optional<bool> claims_running() {
  std::string out;
  if (run({"curl", "-s", "--noproxy", "*", "--max-time", "3", "http://127.0.0.1:8554/status"}, &out, 10) != 0) {
    return std::nullopt;
  }
  const auto status = nlohmann::json::parse(out, nullptr, false);
  if (status.is_discarded() || !status.contains("running")) return std::nullopt;
  return status["running"].get<bool>();
}

// The engine's guards: those of its children that run the helper's guard
// action. The engine runs short commands of its own beside it (`ss` for the
// live connections, slow while other processes hold many sockets).
inline std::vector<pid_t> guard_processes(pid_t engine) {
  const std::string action = std::string(1, '\0') + q72::HELPER_ACTION_DNS_GUARD + '\0';
  std::vector<pid_t> guards;
  for (const pid_t pid : child_processes(engine)) {
    const std::string cmdline = '\0' + read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find(action) != std::string::npos) guards.push_back(pid);
  }
  return guards;
}

class HeadlessProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("PKEXEC_UID");
    ASSERT_EQ(::geteuid(), 0u);
    ASSERT_TRUE(is_private_layer("/etc"));
    write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");
    run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
  }

  // A headless engine with protection on, its settings in a folder of its own.
  std::unique_ptr<HeadlessEngine> start_engine(const std::string& name) {
    const std::filesystem::path dir = dirs_.path() / name;
    std::filesystem::create_directories(dir);
    write_file(dir / "config.json", R"({"schema_version": 4, "enabled": true})");
    auto engine = std::make_unique<HeadlessEngine>(dir);
    EXPECT_TRUE(engine->wait_for_output("q72_headless: servers up", std::chrono::seconds(10))) << engine->output();
    return engine;
  }

  TempDir dirs_;
};

}  // namespace q72test
