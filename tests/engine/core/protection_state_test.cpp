/*
 * Drives the service's pause and its on/off switch on the fixture's clock and checks what each
 * leaves behind: the pause's end time, the running flag, the saved "enabled", the command log and
 * the number of notifications. A pause is kept as an end time on the wall clock, and the seconds
 * left follow from it at each question. Filtering is in effect only when the switch is on and no
 * pause runs, and asking for that is also what clears a lapsed pause. The command log is read
 * newest first, so index 0 is the latest command.
 */
#include "engine/dns/dns_message.h"
#include "tests/engine/dns/dns_test_util.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

class ProtectionStateTest : public ServiceFixture {};

// Follows one pause of 5 minutes through three moments: while it runs, at the instant it ends, and
// after is_effectively_active() is asked past that. The order matters, because that last question
// changes the stored end time the middle part looks at.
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
  // The seconds left are cut, not rounded: 299.97 would round to 300.
  advance(0.03);
  EXPECT_EQ(svc->pause_remaining_seconds(), 299);  // 299.97 s left

  // Setting the clock to the stored end hits the boundary without any rounding error. The end
  // itself no longer belongs to the pause, and neither is_paused() nor pause_remaining_seconds()
  // resets the stored time.
  const double end = owners(*svc).protection().pause_until();
  set_now(end);  // the end is now: no longer paused, not yet cleared
  EXPECT_FALSE(svc->is_paused());
  EXPECT_EQ(svc->pause_remaining_seconds(), 0);
  EXPECT_EQ(owners(*svc).protection().pause_until(), end);

  // These values are read before is_effectively_active(), the call that resets the lapsed end time
  // to 0. The lapse must be silent: no notification, no command record and an unchanged
  // config.json.
  const std::string saved = read_file(config_dir() / "config.json");
  const int quiet = notified();
  const size_t commands = svc->command_logs_snapshot().size();
  EXPECT_TRUE(svc->is_effectively_active());
  EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
  EXPECT_EQ(notified(), quiet);
  EXPECT_EQ(svc->command_logs_snapshot().size(), commands);
  EXPECT_EQ(read_file(config_dir() / "config.json"), saved);
}

// The second pause counts from now and is not added to what is left: after 120 s the first still
// had 900 - 120 = 780 s, yet 300 remain afterwards, neither 780 nor 1080.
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
      // A new service for each of the four combinations, so no pause or command record carries
      // over from the one before.
      auto svc = make_service();
      if (paused_first) svc->pause_protection(10);
      const int before = notified();
      const auto r = svc->pause_protection(minutes);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.message, "Torvel duraklatması kaldırıldı, koruma tekrar aktif.");
      EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
      EXPECT_TRUE(svc->is_effectively_active());
      // The profile is applied first and the echo runs last, so newest first the echo is at 0 and
      // the profile at 1. A pause made beforehand has left an older record behind these two, hence
      // "at least" two.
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

// The pause and the switch are independent: while off, a pause still gets an end time and counts
// down. After 1 + 600 s it is one second past its end, and clearing it must not turn filtering on.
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
  // The stored end stays put when the clock moves, so going back 60 s turns 600 into 660. Going
  // forward 661 s then lands one second past the end.
  advance(-60);
  EXPECT_EQ(svc->pause_remaining_seconds(), 660);
  advance(661);
  EXPECT_FALSE(svc->is_paused());
  EXPECT_TRUE(svc->is_effectively_active());
}

TEST_F(ProtectionStateTest, SwitchingOffEndsThePauseSavesAndRestoresAutomaticDns) {
  auto svc = make_service();
  svc->pause_protection(5);
  // Read after the pause, so the pause's own notifications stay out of the count.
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
  // Asking the guard directly once gives the refusal text that set_enabled(true) must pass on
  // unchanged. This has to come before the two counts below are read, because the attempt adds a
  // command record and a notification of its own.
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


// Switching and pausing, step by step: every command they run in order
// (each followed by the runner's notification), whether the answer cache was
// already empty when the listeners first heard of it, and the listeners
// told last.
TEST_F(ProtectionStateTest, SwitchingAndPausingRunTheirStepsInOrderAndNotifyLast) {
  // One action on a fresh service and everything it must leave. `trace` mixes "run <name>:
  // <command>" and "notify" in the order the listener saw them, so a step moved, added or lost
  // shows up as a difference.
  struct Case {
    const char* what;
    q72::Platform platform;
    std::string config_json;
    std::function<q72::ActionResult(q72::Q72AdBlockService&)> act;
    std::vector<std::string> trace;
    q72::ActionResult result;
    bool running_after;
    bool saved_enabled;  // the "enabled" the store holds afterwards
  };
  const std::string resumed = "Torvel duraklatması kaldırıldı, koruma tekrar aktif.";
  const std::string apply_echo = "run DoH/DNS Profili ve Tünel MTU Güncelle: echo Profil: " +
                                 q72::DNS_PROFILES[0].second.title + " | WireGuard Tünel MTU: 1420";
  // Notifications beyond the runner's own show where the steps end. Switching on under Windows
  // gives four commands with a "notify" each and then two more; switching off runs no command and
  // gives just one.
  const std::vector<Case> cases = {
      {"on, guard refused", q72::Platform::Linux, R"({"enabled": false})",
       [](auto& s) { return s.set_enabled(true); },
       {"run DNS Torvelı (Başlat): bash <src>/tests/support/guard_standin.bash <state> stderr-line HATA: bu testte "
        "yardımcı yok dns-guard",
        "notify", "notify"},
       {false, "bu testte yardımcı yok"}, false, false},
      {"on", q72::Platform::Windows, R"({"enabled": false})", [](auto& s) { return s.set_enabled(true); },
       {"run MTU Optimizasyonu (1420): netsh interface ipv4 set subinterface Ethernet mtu=1420 store=persistent",
        "notify",
        "run Birincil DNS Atama (1.1.1.3): netsh interface ipv4 set dnsservers name=Ethernet static 1.1.1.3 primary",
        "notify", "run İkincil DNS Atama (1.0.0.3): netsh interface ipv4 add dnsservers name=Ethernet 1.0.0.3 index=2",
        "notify", "run DNS Önbellek Temizleme: ipconfig /flushdns", "notify", "notify", "notify"},
       {true, "Windows DNS torvelı ve yerel filtre motoru etkin.\nMTU=1420 ve DNS (1.1.1.3 1.0.0.3) 'Ethernet' "
              "arayüzüne uygulandı."},
       true, true},
      {"off", q72::Platform::Linux, R"({"enabled": true})", [](auto& s) { return s.set_enabled(false); }, {"notify"},
       {true, "Ağ DNS ayarları otomatik (DHCP / sistem varsayılanı) modunda."}, false, false},
      {"pause on Linux", q72::Platform::Linux, R"({"enabled": true})", [](auto& s) { return s.pause_protection(3); },
       {"run Torvelı 3 dk Duraklat: echo DNS filtresi 3 dakika geçici olarak duraklatıldı.", "notify", "notify"},
       {true, "Torvel 3 dakika boyunca geçici olarak duraklatıldı."}, true, true},
      {"pause on Windows", q72::Platform::Windows, R"({"enabled": true})", [](auto& s) { return s.pause_protection(2); },
       {"run Torvelı 2 dk Duraklat (DNS Bypass): netsh interface ipv4 set dnsservers name=Ethernet static 1.1.1.1 "
        "primary",
        "notify", "notify"},
       {true, "Torvel 2 dakika boyunca geçici olarak duraklatıldı."}, true, true},
      {"resume on Linux", q72::Platform::Linux, R"({"enabled": true})", [](auto& s) { return s.pause_protection(0); },
       {apply_echo, "notify", "notify", "run Duraklatmayı Bitir: echo " + resumed, "notify", "notify"},
       {true, resumed}, true, true},
  };
  guard_needs_own_listeners = false;
  // The guard's command line names this checkout and the test's folder.
  const auto placeless = [this](std::string text) {
    for (const auto& [path, name] : {std::pair{source_dir().string(), "<src>"}, {guard_state().string(), "<state>"}}) {
      // Each search starts again at the front, and the loop ends because the short tag put in does
      // not contain the folder path it replaces.
      for (size_t at = text.find(path); at != std::string::npos; at = text.find(path)) text.replace(at, path.size(), name);
    }
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = make_service(c.platform, c.config_json);
    const std::string query = make_query(1, "cached.example", 1);
    // Puts one answer in the cache, and insists that it was taken: with a cache that was empty
    // from the start, the check that the action emptied it would prove nothing.
    ASSERT_TRUE(owners(*svc).resolver().cache().store(q72::dns_question_key(query), response_to(query, 0x8180, {a_record(300)}),
                                              q72::dns_cache_clock_now()));
    std::vector<std::string> trace;
    // How many records are already in the trace. It starts at 0, so a command logged while the
    // service was being built would appear in the trace as well.
    size_t seen_records = 0;
    bool cache_empty_when_first_told = false;
    // Commands are only looked at when a notification comes: one run after
    // the last notification would be missing from the trace, and the
    // comparison below would fail on the count.
    svc->add_listener([&] {
      // Only the first call finds the trace empty, since each call ends by adding "notify". If no
      // call comes at all the flag stays false and the test fails.
      if (trace.empty()) cache_empty_when_first_told = owners(*svc).resolver().cache().size() == 0;
      const auto records = svc->command_logs_snapshot();  // newest first
      // The unseen records are the first size - seen ones, newest at 0, so they are walked
      // backwards to enter the trace oldest first. With 3 records of which 1 was seen, i takes the
      // values 1 and 0.
      for (size_t i = records.size() - seen_records; i-- > 0;) {
        trace.push_back("run " + records[i].action_name + ": " + placeless(records[i].command));
      }
      seen_records = records.size();
      trace.push_back("notify");
    });

    const q72::ActionResult r = c.act(*svc);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(svc->command_logs_snapshot().size(), seen_records) << "a command ran after the last notification";
    EXPECT_TRUE(cache_empty_when_first_told);
    EXPECT_EQ(r.ok, c.result.ok);
    EXPECT_EQ(r.message, c.result.message);
    EXPECT_EQ(owners(*svc).protection().is_running(), c.running_after);
    // The fallback is the opposite of the expected value, so a missing "enabled" key fails here
    // instead of passing by default.
    EXPECT_EQ(saved_config().value("enabled", !c.saved_enabled), c.saved_enabled);
  }
}

}  // namespace
}  // namespace q72test
