#include "tests/engine/core/service_fixture.h"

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

  const double end = svc->protection().pause_until();
  set_now(end);  // the end is now: no longer paused, not yet cleared
  EXPECT_FALSE(svc->is_paused());
  EXPECT_EQ(svc->pause_remaining_seconds(), 0);
  EXPECT_EQ(svc->protection().pause_until(), end);

  const std::string saved = read_file(config_dir() / "config.json");
  const int quiet = notified();
  const size_t commands = svc->command_logs_snapshot().size();
  EXPECT_TRUE(svc->is_effectively_active());
  EXPECT_EQ(svc->protection().pause_until(), 0.0);
  EXPECT_EQ(notified(), quiet);
  EXPECT_EQ(svc->command_logs_snapshot().size(), commands);
  EXPECT_EQ(read_file(config_dir() / "config.json"), saved);
}

TEST_F(ProtectionStateTest, ANewPauseReplacesTheRunningOne) {
  auto svc = make_service();
  svc->pause_protection(15);
  advance(120);
  svc->pause_protection(5);
  EXPECT_DOUBLE_EQ(svc->protection().pause_until(), now() + 300);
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
      EXPECT_EQ(svc->protection().pause_until(), 0.0);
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
  ASSERT_FALSE(svc->protection().is_running());
  svc->pause_protection(10);
  EXPECT_TRUE(svc->is_paused());
  EXPECT_EQ(svc->pause_remaining_seconds(), 600);
  advance(1);
  EXPECT_EQ(svc->pause_remaining_seconds(), 599);
  EXPECT_FALSE(svc->is_effectively_active());
  advance(600);
  EXPECT_FALSE(svc->is_effectively_active());  // the lapse clears the pause; off stays off
  EXPECT_EQ(svc->protection().pause_until(), 0.0);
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
  EXPECT_FALSE(svc->protection().is_running());
  EXPECT_EQ(svc->protection().pause_until(), 0.0);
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
  EXPECT_FALSE(svc->protection().is_running());
  EXPECT_EQ(svc->protection().pause_until(), 0.0);  // switching on ended the pause even so
  EXPECT_EQ(saved_config()["enabled"], false);
  EXPECT_EQ(notified() - before, 2);  // the guard's attempt, then the switch's own
  // No DNS setting was applied: the one new record is the guard's attempt.
  for (const auto& c : svc->command_logs_snapshot()) EXPECT_NE(c.action_name, "DoH/DNS Profili ve Tünel MTU Güncelle");
  ASSERT_EQ(svc->command_logs_snapshot().size(), commands + 1);
  EXPECT_EQ(svc->command_logs_snapshot().front().action_name, "DNS Torvelı (Başlat)");
}

}  // namespace
}  // namespace q72test
