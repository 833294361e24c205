#include "engine/core/protection_switch.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

class ProtectionStateTest : public ServiceFixture {};

TEST_F(ProtectionStateTest, PauseCountsDownLapsesQuietlyAndReportsExactTexts) {
  auto svc = make_service();
  const int before = notified();

  const auto r = svc->pause_protection(5);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Torvel 5 dakika boyunca geçici olarak duraklatıldı.");
  EXPECT_EQ(notified() - before, 2);  // the runner's and the pause's own
  const auto cmd = svc->command_logs_snapshot().front();
  EXPECT_EQ(cmd.action_name, "Torvelı 5 dk Duraklat");
  EXPECT_EQ(cmd.command, "echo DNS filtresi 5 dakika geçici olarak duraklatıldı.");
  EXPECT_EQ(cmd.stdout_text, "DNS filtresi 5 dakika geçici olarak duraklatıldı.");

  EXPECT_TRUE(svc->is_paused());
  EXPECT_EQ(svc->pause_remaining_seconds(), 300);
  EXPECT_FALSE(svc->is_effectively_active());
  advance(0.03);
  EXPECT_EQ(svc->pause_remaining_seconds(), 299);  // 299.97 s left

  const double end = owners(*svc).protection().pause_until();
  set_now(end);  // the end is now: no longer paused, not yet cleared
  EXPECT_FALSE(svc->is_paused());
  EXPECT_EQ(svc->pause_remaining_seconds(), 0);
  EXPECT_EQ(owners(*svc).protection().pause_until(), end);

  const std::string saved = read_file(config_dir() / "config.json");
  const int quiet = notified();
  const size_t commands = svc->command_logs_snapshot().size();
  EXPECT_TRUE(svc->is_effectively_active());
  EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
  EXPECT_EQ(notified(), quiet);
  EXPECT_EQ(svc->command_logs_snapshot().size(), commands);
  EXPECT_EQ(read_file(config_dir() / "config.json"), saved);
}

TEST_F(ProtectionStateTest, ANewPauseReplacesTheRunningOne) {
  auto svc = make_service();
  svc->pause_protection(15);
  advance(120);
  svc->pause_protection(5);
  EXPECT_DOUBLE_EQ(owners(*svc).protection().pause_until(), now() + 300);
  EXPECT_EQ(svc->pause_remaining_seconds(), 300);
}

TEST_F(ProtectionStateTest, ZeroOrFewerMinutesResumeAndApplyTheProfileAgain) {
  for (int minutes : {0, -5}) {
    for (bool paused_first : {true, false}) {
      SCOPED_TRACE(std::to_string(minutes) + (paused_first ? " while paused" : " while not paused"));
      auto svc = make_service();
      if (paused_first) svc->pause_protection(10);
      const int before = notified();
      const auto r = svc->pause_protection(minutes);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.message, "Torvel duraklatması kaldırıldı, koruma tekrar aktif.");
      EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
      EXPECT_TRUE(svc->is_effectively_active());
      const auto cmds = svc->command_logs_snapshot();
      ASSERT_GE(cmds.size(), 2u);
      EXPECT_EQ(cmds[0].action_name, "Duraklatmayı Bitir");
      EXPECT_EQ(cmds[0].command, "echo Torvel duraklatması kaldırıldı, koruma tekrar aktif.");
      EXPECT_EQ(cmds[1].action_name, "DoH/DNS Profili ve Tünel MTU Güncelle");
      EXPECT_EQ(cmds[1].command, "echo Profil: " + q72::DNS_PROFILES[0].second.title + " | WireGuard Tünel MTU: 1420");
      EXPECT_GE(notified() - before, 1);
    }
  }
}

TEST_F(ProtectionStateTest, PauseWhileOffCountsDownButNeverActivates) {
  auto svc = make_service(q72::Platform::Linux, R"({"enabled": false})");
  ASSERT_FALSE(owners(*svc).protection().is_running());
  svc->pause_protection(10);
  EXPECT_TRUE(svc->is_paused());
  EXPECT_EQ(svc->pause_remaining_seconds(), 600);
  advance(1);
  EXPECT_EQ(svc->pause_remaining_seconds(), 599);
  EXPECT_FALSE(svc->is_effectively_active());
  advance(600);
  EXPECT_FALSE(svc->is_effectively_active());  // the lapse clears the pause; off stays off
  EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
}

TEST_F(ProtectionStateTest, MovingTheWallClockLengthensOrEndsAPause) {
  auto svc = make_service();
  svc->pause_protection(10);
  advance(-60);
  EXPECT_EQ(svc->pause_remaining_seconds(), 660);
  advance(661);
  EXPECT_FALSE(svc->is_paused());
  EXPECT_TRUE(svc->is_effectively_active());
}

TEST_F(ProtectionStateTest, SwitchingOffEndsThePauseSavesAndRestoresAutomaticDns) {
  auto svc = make_service();
  svc->pause_protection(5);
  const int before = notified();
  const auto r = svc->set_enabled(false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Ağ DNS ayarları otomatik (DHCP / sistem varsayılanı) modunda.");
  EXPECT_FALSE(owners(*svc).protection().is_running());
  EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
  EXPECT_FALSE(svc->is_effectively_active());
  EXPECT_EQ(saved_config()["enabled"], false);
  EXPECT_EQ(notified() - before, 1);
}

TEST_F(ProtectionStateTest, AFailedGuardStartUndoesTheSwitchAndSavesItOff) {
  auto svc = make_service(q72::Platform::Linux, R"({"enabled": false})");
  svc->pause_protection(10);
  const std::string guard_message = svc->start_dns_guard().message;
  const int before = notified();
  const size_t commands = svc->command_logs_snapshot().size();

  const auto r = svc->set_enabled(true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, guard_message);
  EXPECT_FALSE(owners(*svc).protection().is_running());
  EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);  // switching on ended the pause even so
  EXPECT_EQ(saved_config()["enabled"], false);
  EXPECT_EQ(notified() - before, 2);  // the guard's attempt, then the switch's own
  // No DNS setting was applied: the one new record is the guard's attempt.
  for (const auto& c : svc->command_logs_snapshot()) EXPECT_NE(c.action_name, "DoH/DNS Profili ve Tünel MTU Güncelle");
  ASSERT_EQ(svc->command_logs_snapshot().size(), commands + 1);
  EXPECT_EQ(svc->command_logs_snapshot().front().action_name, "DNS Torvelı (Başlat)");
}


// The switch on its own, with every outside step recorded: what it asks of
// the others, in which order, and that the listeners hear of it last.
TEST(ProtectionSwitchSteps, SwitchingAndPausingAskTheOthersInOrderAndNotifyLast) {
  struct Case {
    const char* what;
    q72::Platform platform;
    bool guard_ok;
    std::string conn;
    std::function<q72::ActionResult(q72::ProtectionSwitch&)> act;
    std::vector<std::string> steps;
    q72::ActionResult result;
    bool running_after;
    bool saved_enabled;  // the "enabled" the store holds afterwards
  };
  const std::string resumed = "Torvel duraklatması kaldırıldı, koruma tekrar aktif.";
  const std::vector<Case> cases = {
      {"on", q72::Platform::Linux, true, "", [](auto& p) { return p.set_enabled(true); },
       {"flush", "start guard", "apply", "notify"}, {false, "guard up\nnot applied"}, true, true},
      {"on, guard refused", q72::Platform::Linux, false, "", [](auto& p) { return p.set_enabled(true); },
       {"flush", "start guard", "notify"}, {false, "guard refused"}, false, false},
      {"off", q72::Platform::Linux, true, "", [](auto& p) { return p.set_enabled(false); },
       {"flush", "stop guard", "restore", "notify"}, {true, "restored"}, false, false},
      {"pause on Windows without a connection", q72::Platform::Windows, true, "",
       [](auto& p) { return p.pause_protection(5); }, {"flush", "connection", "notify"},
       {true, "Torvel 5 dakika boyunca geçici olarak duraklatıldı."}, true, true},
      {"pause on Windows", q72::Platform::Windows, true, "Wi-Fi", [](auto& p) { return p.pause_protection(2); },
       {"flush", "connection",
        "run Torvelı 2 dk Duraklat (DNS Bypass): netsh interface ipv4 set dnsservers name=Wi-Fi static 1.1.1.1 "
        "primary",
        "notify"},
       {true, "Torvel 2 dakika boyunca geçici olarak duraklatıldı."}, true, true},
      {"resume on Windows", q72::Platform::Windows, true, "Wi-Fi", [](auto& p) { return p.pause_protection(0); },
       {"flush", "apply", "run Duraklatmayı Bitir: cmd /c echo " + resumed, "notify"}, {true, resumed}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    q72::ConfigManager config(dir.path());
    std::vector<std::string> steps;
    const auto step = [&steps](std::string name) { steps.push_back(std::move(name)); };
    q72::ProtectionSteps wired;
    wired.flush_dns_cache = [&] { step("flush"); };
    wired.start_dns_guard = [&]() -> q72::ActionResult {
      step("start guard");
      return {c.guard_ok, c.guard_ok ? "guard up" : "guard refused"};
    };
    wired.stop_dns_guard = [&] { step("stop guard"); };
    wired.apply_dns_settings = [&]() -> q72::ActionResult {
      step("apply");
      return {false, "not applied"};
    };
    wired.restore_automatic_dns = [&]() -> q72::ActionResult {
      step("restore");
      return {true, "restored"};
    };
    wired.active_connection_name = [&] {
      step("connection");
      return c.conn;
    };
    wired.run_logged_command = [&](const std::string& action, const std::vector<std::string>& cmd) {
      std::string line = "run " + action + ":";
      for (const auto& a : cmd) line += " " + a;
      step(line);
    };
    wired.notify = [&] { step("notify"); };
    q72::ProtectionSwitch protection(config, c.platform, [] { return 1700000000.0; }, wired);

    const q72::ActionResult r = c.act(protection);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(r.ok, c.result.ok);
    EXPECT_EQ(r.message, c.result.message);
    EXPECT_EQ(protection.is_running(), c.running_after);
    EXPECT_EQ(config.get(q72::setting::ENABLED, !c.saved_enabled), c.saved_enabled);
  }
}

}  // namespace
}  // namespace q72test
