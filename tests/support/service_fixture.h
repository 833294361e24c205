#pragma once
// A service on a temporary settings folder with a clock the test moves by hand.
// The recording stand-ins of tests/support/fakebin come first on PATH, so the
// host tools the service may call (netsh, ipconfig, cmd, resolvectl, nmcli,
// gsettings, pkexec) never reach this machine's own network settings. The
// helper is played by tests/support/guard_standin.bash (by default a guard
// that refuses at once), so no test ever starts the real one, nor this test
// program in its place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/service/service.h"
#include "tests/support/sandbox_env.h"

namespace q72test {

class ServiceFixture : public ::testing::Test {
 protected:
  static constexpr double START = 1700000000.25;  // 22:13:20 UTC

  ServiceFixture() {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (fakebin_dir().string() + ":" + old_path_).c_str(), 1);
    std::filesystem::create_directories(calls_.path());
    old_calls_ = std::getenv("Q72_FAKEBIN_LOG_DIR") ? std::getenv("Q72_FAKEBIN_LOG_DIR") : "";
    ::setenv("Q72_FAKEBIN_LOG_DIR", calls_.path().c_str(), 1);
  }
  ~ServiceFixture() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    if (old_calls_.empty()) {
      ::unsetenv("Q72_FAKEBIN_LOG_DIR");
    } else {
      ::setenv("Q72_FAKEBIN_LOG_DIR", old_calls_.c_str(), 1);
    }
  }

  std::unique_ptr<q72::Q72AdBlockService> make_service(q72::Platform platform = q72::Platform::Linux,
                                                       const std::string& config_json = "") {
    if (!config_json.empty()) write_file(config_dir() / "config.json", config_json);
    q72::ServiceOptions o;
    o.config_dir = config_dir();
    o.platform = platform;
    o.wall_clock = [t = now_] { return t->load(); };
    o.before_background_save = before_save;
    o.root_helper_cmd = root_helper_cmd.empty() ? guard_cmd({"stderr-line", DEFAULT_GUARD_LINE}) : root_helper_cmd;
    o.dns_guard_timings = guard_timings;
    o.app_scanner = app_scanner;
    o.server_limits = server_limits;
    o.dns_guard_needs_own_listeners = guard_needs_own_listeners;
    if (adjust_options) adjust_options(o);
    auto svc = std::make_unique<q72::Q72AdBlockService>(std::move(o));
    // What a test sets up after this must not race the first poll.
    if (await_initial_poll) {
      EXPECT_TRUE(svc->wait_for_initial_poll(INITIAL_POLL_WAIT)) << "the first poll";
    }
    if (!keep_startup_commands) svc->clear_command_logs();
    svc->add_listener([n = notified_] { n->fetch_add(1); });
    return svc;
  }

  std::filesystem::path config_dir() const { return dir_.path() / "cfg"; }
  nlohmann::json saved_config() const {
    return nlohmann::json::parse(read_file(config_dir() / "config.json"));
  }

  void set_now(double t) { now_->store(t); }
  void advance(double s) { now_->store(now_->load() + s); }
  double now() const { return now_->load(); }
  int notified() const { return notified_->load(); }

  // The helper command that plays a guard of the given mode (see
  // guard_standin.bash); its PID and state files land in guard_state().
  std::vector<std::string> guard_cmd(const std::vector<std::string>& mode) const {
    std::vector<std::string> cmd{"bash", (source_dir() / "tests/support/guard_standin.bash").string(),
                                 guard_state_.path().string()};
    cmd.insert(cmd.end(), mode.begin(), mode.end());
    return cmd;
  }
  const std::filesystem::path& guard_state() const { return guard_state_.path(); }
  static constexpr const char* DEFAULT_GUARD_LINE = "HATA: bu testte yardımcı yok";

  std::function<void()> before_save;         // set before make_service()
  std::vector<std::string> root_helper_cmd;  // set before make_service(); empty: a refusing guard
  q72::DnsGuardTimings guard_timings;        // set before make_service()
  // set before make_service(). These tests run beside the machine's own
  // sockets, which must not land in the query log; by default the live
  // connection poll finds no program.
  q72::AppScanner app_scanner = [](const q72::AppBlockedCounts&) { return std::vector<q72::ScannedApp>{}; };
  q72::ServerLimits server_limits;          // set before make_service()
  // set before make_service(). Tests of the supervisor that play the
  // engine's resolver (or none) without its listeners set it false.
  bool guard_needs_own_listeners = true;
  std::function<void(q72::ServiceOptions&)> adjust_options;  // set before make_service(); runs last
  // set before make_service(). A test of a first poll still running turns
  // the wait for it off.
  bool await_initial_poll = true;
  static constexpr std::chrono::milliseconds INITIAL_POLL_WAIT{60000};
  // The start-up clean-ups log their commands (the proxy reset, at least,
  // where gsettings is found). Most tests count their own records, so the
  // log starts empty unless a test asks to see the start-up's too.
  bool keep_startup_commands = false;  // set before make_service()

 private:
  TempDir calls_;
  std::string old_path_, old_calls_;
  TempDir dir_;
  TempDir guard_state_;
  std::shared_ptr<std::atomic<double>> now_ = std::make_shared<std::atomic<double>>(START);
  std::shared_ptr<std::atomic<int>> notified_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace q72test
