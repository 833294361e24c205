// The executable as a user starts it, inside the sandbox with the offscreen
// platform: a second start, the quit signals and a start that fails.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "common/process.h"
#include "engine/service/service.h"
#include "tests/app/shell/scripted_http_server.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/sandbox_env.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string exe() { return (q72test::bin_dir() / "Q72_Torvel_VPN_AdBlocker").string(); }

fs::path config_file(const fs::path& home) { return home / ".config" / "q72-vpn-adblocker" / "config.json"; }

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// True once the process has its own SIGTERM handler, i.e. the event loop is
// about to run with the window built.
bool catches_sigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1)) & 1ULL;
    }
  }
  return false;
}

bool wait_until(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ok();
}

// True once the engine can start its servers (the status endpoint among them).
template <class S>
constexpr bool has_background_servers = requires(S& s) { s.start_background_servers(); };

// Each test gets a HOME of its own, so its settings folder starts empty.
class AppProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
  }
  q72test::TempDir home_;
};

}  // namespace

TEST_F(AppProcess, SecondStartPrintsOneLineAndLeavesEverythingAlone) {
  // Whatever answers "/q72-show" with 200 on the status port is a running copy.
  q72test::ScriptedHttpServer running(8554, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK");
  const auto r = q72::run_process({exe(), "--minimized"}, 60s);
  ASSERT_EQ(r.outcome, q72::RunResult::Outcome::Exited) << r.error;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[Q72 Torvel] Zaten çalışıyor, mevcut pencere öne getirildi.\n");
  EXPECT_EQ(running.request_lines(), std::vector<std::string>{"GET /q72-show HTTP/1.1"});
  EXPECT_FALSE(fs::exists(home_.path() / ".config" / "q72-vpn-adblocker")) << "no service was built";
}

TEST_F(AppProcess, SecondStartWhileTheFirstRunsRaisesItAndEndsAtOnce) {
  if constexpr (!has_background_servers<q72::Q72AdBlockService>) {
    GTEST_SKIP() << "the engine does not start its status endpoint yet";
  } else {
    std::string error;
    auto first = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(wait_until([&] { return catches_sigterm(first->pid()); }, 60s)) << "the first copy never got ready";
    ASSERT_TRUE(wait_until([&] { return q72test::run({"curl", "-s", "--noproxy", "*", "-m", "2",
                                                      "http://127.0.0.1:8554/"}) == 0; }, 30s))
        << "the first copy's status endpoint never answered";

    const auto second = q72::run_process({exe()}, 60s);
    ASSERT_EQ(second.outcome, q72::RunResult::Outcome::Exited) << second.error;
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(second.out, "[Q72 Torvel] Zaten çalışıyor, mevcut pencere öne getirildi.\n");
    EXPECT_TRUE(first->running()) << "the second start must leave the first alone";

    ASSERT_TRUE(first->kill(SIGTERM));
    const auto status = first->wait_for(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << read_all(first->stderr_fd());
  }
}

// A running copy whose status endpoint cannot answer the show request (here
// another program holds the port and stays silent) keeps a second start out
// all the same: the second would find the DNS ports taken too, and a guard
// of its own would take the first one's redirect away when it ends.
TEST_F(AppProcess, ACopyWhoseEndpointIsSilentStillKeepsASecondStartOut) {
  ASSERT_TRUE(q72test::is_private_layer("/etc"));
  q72test::write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");  // so the guard redirects
  q72test::run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
  const auto& redirect = q72test::NAT_OUTPUT_REDIRECTED;
  const auto nat_output = q72test::nat_output_rules;
  q72test::ScriptedHttpServer silent(8554, "");

  std::string error;
  auto first = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
  ASSERT_TRUE(first) << error;
  ASSERT_TRUE(wait_until([&] { return catches_sigterm(first->pid()); }, 60s)) << "the first copy never got ready";
  ASSERT_TRUE(wait_until([&] { return nat_output() == redirect; }, 30s)) << "the first copy's guard never came up";

  const auto second = q72::run_process({exe()}, 60s);
  ASSERT_EQ(second.outcome, q72::RunResult::Outcome::Exited) << second.error;
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "[Q72 Torvel] Zaten çalışıyor; çalışan pencereye ulaşılamadı.\n");
  EXPECT_TRUE(first->running());
  EXPECT_EQ(nat_output(), redirect);
  const fs::path lock = home_.path() / ".config" / "q72-vpn-adblocker" / "q72-instance.lock";
  EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(first->kill(SIGTERM));
  const auto status = first->wait_for(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << read_all(first->stderr_fd());
  EXPECT_EQ(nat_output(), q72test::NAT_OUTPUT_EMPTY);

  // The lock ended with its holder: nothing stale keeps the next start out.
  auto next = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
  ASSERT_TRUE(next) << error;
  EXPECT_TRUE(wait_until([&] { return catches_sigterm(next->pid()); }, 60s)) << "the next start did not get in";
  ASSERT_TRUE(next->kill(SIGTERM));
  EXPECT_EQ(next->wait_for(60s), std::optional<int>(0));
}

TEST_F(AppProcess, SigtermCleansUpAndEndsWithCodeZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::string error;
    auto child = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(wait_until([&] { return catches_sigterm(child->pid()); }, 60s)) << "the program never got ready";
    const fs::path cfg = config_file(home_.path());
    ASSERT_TRUE(fs::exists(cfg));

    // A stale file on disk: the clean-up must write the settings back over it.
    q72test::write_file(cfg, "{\"stale\": true}");
    ASSERT_TRUE(child->kill(sig));
    const auto status = child->wait_for(30s);
    ASSERT_TRUE(status) << "still running after signal " << sig;
    EXPECT_EQ(*status, 0) << "signal " << sig << "\n" << read_all(child->stderr_fd());

    const auto saved = nlohmann::ordered_json::parse(q72test::read_file(cfg), nullptr, false);
    ASSERT_FALSE(saved.is_discarded()) << "config.json is no longer JSON after signal " << sig;
    EXPECT_FALSE(saved.contains("stale"));
    EXPECT_TRUE(saved.contains("blocked_queries"));
    fs::remove_all(home_.path() / ".config");
  }
}

TEST_F(AppProcess, HelperModeBuildsNoWindowAndNoService) {
  // The flag alone: the helper's own parser refuses the missing action.
  const auto r = q72::run_process({exe(), "--q72-root-helper"}, 60s);
  ASSERT_EQ(r.outcome, q72::RunResult::Outcome::Exited) << r.error;
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_FALSE(r.err.empty());
  EXPECT_FALSE(fs::exists(home_.path() / ".config" / "q72-vpn-adblocker")) << "a helper run built the service";
}

TEST_F(AppProcess, FailedStartIsReportedOnStandardErrorWithCodeOne) {
  // The settings folder cannot be made under a plain file.
  q72test::write_file(home_.path() / "not-a-folder", "x");
  ::setenv("HOME", (home_.path() / "not-a-folder").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_.path() / "not-a-folder" / ".config").c_str(), 1);
  const auto r = q72::run_process({exe()}, 60s);
  ASSERT_EQ(r.outcome, q72::RunResult::Outcome::Exited) << r.error;
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("filesystem_error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not-a-folder"), std::string::npos) << r.err;
  // No start-up log anywhere: a root start must not leave files behind.
  EXPECT_FALSE(fs::exists(q72test::bin_dir() / "Velmora"));
  EXPECT_FALSE(fs::exists(home_.path() / "Velmora"));
}
