// The supervisor as it runs on a desktop: an engine that is not root, which
// starts its guard through pkexec (the recording stand-in) and may not signal
// the root guard it gets. Run only by dns_guard_unprivileged_test, which starts
// this program as an unprivileged user and hands it a way to become root
// (Q72_GUARD_ROOTRUN, a set-user-id program that switches every user id to 0
// and runs the rest of its arguments, as pkexec does).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/text_util.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* CHILD_ENV = "Q72_GUARD_UNPRIVILEGED_CHILD";

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool is_zombie_or_gone(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z ") != std::string::npos;
}

class UnprivilegedGuardTest : public ServiceFixture {
 protected:
  void SetUp() override {
    if (std::getenv(CHILD_ENV) == nullptr) GTEST_SKIP() << "run by dns_guard_unprivileged_test only";
    ASSERT_NE(::geteuid(), 0u) << "must run as an unprivileged user";
    guard_needs_own_listeners = false;  // stand-in guards only
  }
  void TearDown() override { forget_pkexec_answer(); }
  static void forget_pkexec_answer() {
    for (const char* v : {"Q72_FAKE_PKEXEC_RC", "Q72_FAKE_PKEXEC_STDERR"}) ::unsetenv(v);
  }

  pid_t guard_pid() const {
    const fs::path f = guard_state() / "pid";
    if (!wait_until([&] { return fs::exists(f); })) return -1;
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(f)));
    // The parent ends what a refused kill leaves behind.
    std::ofstream(std::getenv("Q72_GUARD_CHILD_PIDS"), std::ios::app) << pid << "\n";
    return pid;
  }

  // The helper command of a guard that runs as root.
  std::vector<std::string> root_guard_cmd(const std::vector<std::string>& mode) const {
    std::vector<std::string> cmd{std::getenv("Q72_GUARD_ROOTRUN"), "--reuid=0", "--regid=0", "--clear-groups", "--"};
    const auto guard = guard_cmd(mode);
    cmd.insert(cmd.end(), guard.begin(), guard.end());
    return cmd;
  }
};

TEST_F(UnprivilegedGuardTest, RefusalsReachTheUserAsTheirMessages) {
  struct Case {
    std::string name;
    std::string pkexec_rc, pkexec_stderr;  // empty rc: pkexec grants and runs the guard
    std::vector<std::string> guard;
    std::string message;
  };
  const std::string not_granted = "Yönetici yetkisi verilmedi; DNS torvelı başlatılamadı.";
  const Case cases[] = {
      {"prompt refused, with a word",
       "126",
       "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
       {"ready"},
       "Error executing command as another user: Not authorized"},
      {"prompt dismissed silently", "126", "", {"ready"}, not_granted},
      {"granted, the guard says nothing", "", "", {"silent-exit"}, not_granted},
      {"granted, the guard reports an error",
       "",
       "",
       {"line", "HATA: iptables bulunamadı (sudo apt install iptables)."},
       "iptables bulunamadı (sudo apt install iptables)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_fakebin_calls();
    if (!c.pkexec_rc.empty()) ::setenv("Q72_FAKE_PKEXEC_RC", c.pkexec_rc.c_str(), 1);
    if (!c.pkexec_stderr.empty()) ::setenv("Q72_FAKE_PKEXEC_STDERR", c.pkexec_stderr.c_str(), 1);
    root_helper_cmd = guard_cmd(c.guard);
    auto svc = make_service(q72::Platform::Linux, R"({"enabled": false})");

    // As the user meets it: switching protection on.
    const auto r = svc->set_enabled(true);
    forget_pkexec_answer();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_FALSE(owners(*svc).protection().is_running());
    EXPECT_EQ(saved_config()["enabled"], false);

    const auto logs = svc->command_logs_snapshot();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front().action_name, "DNS Torvelı (Başlat)");
    EXPECT_EQ(logs.front().command, "pkexec " + q72::join(root_helper_cmd, " ") + " dns-guard");
    EXPECT_EQ(logs.front().returncode, 1);
    EXPECT_EQ(logs.front().stderr_text, c.message);

    std::vector<std::string> expected{"pkexec"};
    expected.insert(expected.end(), root_helper_cmd.begin(), root_helper_cmd.end());
    expected.push_back("dns-guard");
    EXPECT_EQ(fakebin_calls("pkexec"), std::vector<std::vector<std::string>>{expected});
  }
}

TEST_F(UnprivilegedGuardTest, MissingPkexecIsReportedWithTheCommandItWouldHaveRun) {
  root_helper_cmd = guard_cmd({"ready"});
  auto svc = make_service();
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/usr/bin:/bin", 1);  // the stand-in is gone, and this machine has no pkexec
  const auto r = svc->start_dns_guard();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "[Errno 2] No such file or directory: 'pkexec'");
  EXPECT_EQ(svc->command_logs_snapshot().at(0).command.rfind("pkexec ", 0), 0u);
}

TEST_F(UnprivilegedGuardTest, ARootGuardThatRefusesTheKillStillLetsTheExitCleanUpSave) {
  guard_timings.stop_wait = 300ms;
  root_helper_cmd = root_guard_cmd({"ignore-input"});
  auto svc = make_service();
  const auto r = svc->start_dns_guard();
  ASSERT_TRUE(r.ok) << r.message;
  const pid_t pid = guard_pid();
  ASSERT_GT(pid, 0);
  EXPECT_NE(read_file("/proc/" + std::to_string(pid) + "/status").find("Uid:\t0\t0\t0\t0"), std::string::npos)
      << "the guard must run as root for this test to mean anything";
  ASSERT_NE(::kill(pid, 0), 0);
  ASSERT_EQ(errno, EPERM);

  svc->record_event("ads.example", true, "DNS", "Firefox");
  const auto t0 = Clock::now();
  svc->cleanup();
  EXPECT_LT(Clock::now() - t0, 3s);
  EXPECT_EQ(saved_config()["blocked_queries"], 1);
  EXPECT_EQ(saved_config()["total_queries"], 1);
  EXPECT_FALSE(is_zombie_or_gone(pid)) << "the kill was expected to be refused";
}

TEST_F(UnprivilegedGuardTest, ARootGuardLeftByARefusedKillStillFinishesItsCleanUp) {
  guard_timings.stop_wait = 200ms;
  root_helper_cmd = root_guard_cmd({"slow-cleanup", "1"});
  auto svc = make_service();
  ASSERT_TRUE(svc->start_dns_guard().ok);
  const pid_t pid = guard_pid();
  ASSERT_GT(pid, 0);

  const auto t0 = Clock::now();
  svc->stop_dns_guard();
  EXPECT_LT(Clock::now() - t0, 900ms) << "the stop waits its bound, not for the guard";
  EXPECT_FALSE(fs::exists(guard_state() / "cleaned"));
  // Its input is closed for good, so it removes its redirect and ends, and
  // the engine reaps it.
  EXPECT_TRUE(wait_until([&] { return fs::exists(guard_state() / "cleaned"); }));
  EXPECT_TRUE(wait_until([&] { return is_zombie_or_gone(pid); }));
}

}  // namespace
}  // namespace q72test
