// The DNS guard supervisor against a stand-in guard (tests/support/
// guard_standin.bash): what a start makes of the first line, how a stop ends
// the guard, and how a lost guard switches protection off.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "common/process.h"
#include "common/text_util.h"
#include "engine/sysnet/dns_guard.h"
#include "engine/sysnet/dns_guard_supervisor.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Our own child stays a zombie until the supervisor reaps it.
bool is_zombie_or_gone(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z ") != std::string::npos;
}

class DnsGuardTest : public ServiceFixture {
 protected:
  DnsGuardTest() { guard_needs_own_listeners = false; }  // no listeners: stand-in guards only

  std::unique_ptr<q72::Q72AdBlockService> service_with(const std::vector<std::string>& mode,
                                                       const std::string& config_json = "") {
    root_helper_cmd = guard_cmd(mode);
    return make_service(q72::Platform::Linux, config_json);
  }

  pid_t guard_pid() const {
    const fs::path f = guard_state() / "pid";
    if (!wait_until([&] { return fs::exists(f); })) return -1;
    return static_cast<pid_t>(std::stol(read_file(f)));
  }
  bool cleaned() const { return fs::exists(guard_state() / "cleaned"); }
  void forget_guard_files() const {
    for (const char* f : {"pid", "cleaned", "argv", "dns-off", "dns-off-fails"}) fs::remove(guard_state() / f);
  }
  // How often the helper's dns-off has been run.
  int redirect_removals() const {
    const std::string log = read_file(guard_state() / "dns-off");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  void refuse_redirect_removal() const { write_file(guard_state() / "dns-off-fails", ""); }

  // The command a start runs for the fixture's helper command.
  std::string start_command() const {
    std::string c = ::geteuid() == 0 ? "" : "pkexec ";
    return c + q72::join(root_helper_cmd, " ") + " dns-guard";
  }
};

TEST_F(DnsGuardTest, TheFirstLineDecidesTheStartAndIsRecorded) {
  struct Case {
    std::vector<std::string> mode;
    bool ready;
    std::string message;
  };
  const std::string ready_text = std::string(q72::DNS_GUARD_READY_TEXT);
  const std::string not_granted = std::string(q72::DNS_GUARD_NOT_GRANTED_TEXT);
  const Case cases[] = {
      {{"ready"}, true, ready_text},
      {{"ready-padded"}, true, ready_text},
      {{"line", "HATA: iptables bulunamadı (sudo apt install iptables)."},
       false,
       "iptables bulunamadı (sudo apt install iptables)."},
      {{"line", "HATA: yönlendirme kurulamadı: HATA: iptables -t nat"}, false, "yönlendirme kurulamadı: iptables -t nat"},
      {{"line", "Hazır"}, false, "Hazır"},
      {{"line", "HAZIR."}, false, "HAZIR."},
      {{"line", "HATA: "}, false, "HATA:"},  // trimmed first, so the marker no longer matches
      // pkexec's refusal comes on standard error, which joins the output.
      {{"stderr-line", "Error executing command as another user: Not authorized"},
       false,
       "Error executing command as another user: Not authorized"},
      {{"silent-exit"}, false, not_granted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(q72::join(c.mode, " "));
    forget_guard_files();
    auto svc = service_with(c.mode);
    const int before = notified();

    const auto r = svc->start_dns_guard();
    EXPECT_EQ(r.ok, c.ready);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(notified() - before, 1);

    const auto logs = svc->command_logs_snapshot();
    ASSERT_EQ(logs.size(), 1u);
    const auto& rec = logs.front();
    EXPECT_EQ(rec.action_name, "DNS Torvelı (Başlat)");
    EXPECT_EQ(rec.command, start_command());
    EXPECT_EQ(rec.returncode, c.ready ? 0 : 1);
    EXPECT_EQ(rec.stdout_text, c.ready ? c.message : "");
    EXPECT_EQ(rec.stderr_text, c.ready ? "" : c.message);
    EXPECT_EQ(rec.duration_ms, 0.0);
    EXPECT_EQ(rec.timestamp, now());
    // The supervisor's records stay out of the command log file.
    EXPECT_FALSE(fs::exists(svc->command_log_file()) &&
                 read_file(svc->command_log_file()).find("DNS Torvelı") != std::string::npos);

    const pid_t pid = guard_pid();
    ASSERT_GT(pid, 0);
    if (c.ready) {
      EXPECT_FALSE(process_gone(pid));
      const auto argv = q72::split_whitespace(read_file(guard_state() / "argv"));
      ASSERT_FALSE(argv.empty());
      EXPECT_EQ(argv.back(), "dns-guard");
      // A guard is kept: a second start finds it and starts nothing.
      const int quiet = notified();
      const auto again = svc->start_dns_guard();
      EXPECT_TRUE(again.ok);
      EXPECT_EQ(again.message, "DNS torvelı zaten etkin.");
      EXPECT_EQ(svc->command_logs_snapshot().size(), 1u);
      EXPECT_EQ(notified(), quiet);
      EXPECT_EQ(guard_pid(), pid);
      svc->stop_dns_guard();
      EXPECT_TRUE(cleaned());
    } else {
      // A guard that is not ready is not kept, and one still running is ended.
      EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << "the refused guard still runs";
    }
    EXPECT_TRUE(process_gone(pid));
  }
}

// A guard puts its redirect in place just before its ready line. One that
// fails to say it and did not give up by itself ("HATA: ...") may have left
// it, with no clean-up: a failed start removes it then, and only then.
TEST_F(DnsGuardTest, AStartThatFailsPastTheInstallRemovesTheRedirect) {
  guard_timings.first_line_wait = 400ms;
  struct Case {
    std::vector<std::string> mode;
    int removals;
  };
  const Case cases[] = {
      {{"killed"}, 1},  // killed by someone between its install and its line
      {{"silent"}, 1},  // killed by us after the wait
      {{"line", "HATA: yönlendirme kurulamadı: iptables"}, 0},  // gave up, took back what it put in
      {{"stderr-line", "Error executing command as another user: Not authorized"}, 0},  // never ran
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(q72::join(c.mode, " "));
    forget_guard_files();
    auto svc = service_with(c.mode);
    EXPECT_FALSE(svc->start_dns_guard().ok);
    EXPECT_EQ(redirect_removals(), c.removals);
  }
  // What the start says when the removal fails too.
  forget_guard_files();
  refuse_redirect_removal();
  auto svc = service_with({"killed"});
  const auto r = svc->start_dns_guard();
  EXPECT_EQ(r.message, std::string(q72::DNS_GUARD_NOT_GRANTED_TEXT) + " " + std::string(q72::DNS_GUARD_REDIRECT_LEFT_TEXT));
  EXPECT_EQ(svc->command_logs_snapshot().at(0).stderr_text, r.message);
}

TEST_F(DnsGuardTest, AHelperThatCannotBeStartedGivesTheErrorsText) {
  root_helper_cmd = {"/nonexistent/q72-helper", "--q72-root-helper"};
  auto svc = make_service();
  const auto r = svc->start_dns_guard();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "[Errno 2] No such file or directory: '" +
                           std::string(::geteuid() == 0 ? "/nonexistent/q72-helper" : "pkexec") + "'");
  const auto rec = svc->command_logs_snapshot().at(0);
  EXPECT_EQ(rec.command, start_command());
  EXPECT_EQ(rec.returncode, 1);
  EXPECT_EQ(rec.stderr_text, r.message);
  // Nothing is kept: the next start tries again.
  svc->start_dns_guard();
  EXPECT_EQ(svc->command_logs_snapshot().size(), 2u);
}

TEST_F(DnsGuardTest, AGuardThatNeverSpeaksIsEndedAndQuittingDoesNotHangOnIt) {
  guard_timings.first_line_wait = 400ms;
  auto svc = service_with({"silent"});
  svc->record_event("ads.example", true, "DNS", "Firefox");

  const auto t0 = Clock::now();
  q72::ActionResult r;
  std::thread starter([&] { r = svc->start_dns_guard(); });
  const pid_t pid = guard_pid();
  // The exit clean-up, arriving while the start waits: it waits for that
  // start only as long as the start's own bound, and still saves.
  svc->cleanup();
  starter.join();
  ASSERT_GT(pid, 0);
  EXPECT_LT(Clock::now() - t0, 3s);
  EXPECT_EQ(saved_config()["blocked_queries"], 1);

  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "DNS torvelı 1 sn içinde yanıt vermedi; DNS torvelı başlatılamadı.");
  EXPECT_EQ(svc->command_logs_snapshot().at(0).stderr_text, r.message);
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
  EXPECT_EQ(q72::dns_guard_timeout_message(30s), "DNS torvelı 30 sn içinde yanıt vermedi; DNS torvelı başlatılamadı.");
}

TEST_F(DnsGuardTest, StopClosesTheInputAndWaitsForTheGuardsOwnCleanUp) {
  struct Case {
    std::vector<std::string> mode;
    std::chrono::milliseconds stop_wait;
    bool cleans_up;  // else it has to be killed
    std::chrono::milliseconds at_least, below;
  };
  const Case cases[] = {
      {{"ready"}, 5s, true, 0ms, 2s},
      {{"slow-cleanup", "1"}, 5s, true, 1s, 4s},
      {{"ignore-input"}, 300ms, false, 300ms, 3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(q72::join(c.mode, " "));
    forget_guard_files();
    guard_timings.stop_wait = c.stop_wait;
    auto svc = service_with(c.mode);
    ASSERT_TRUE(svc->start_dns_guard().ok);
    const pid_t pid = guard_pid();
    // Another child of the engine alive meanwhile must not hold the guard's
    // input open.
    auto other = q72::ChildProcess::spawn({"sleep", "30"}, {}, nullptr);
    ASSERT_TRUE(other);
    const auto records = svc->command_logs_snapshot().size();
    const int before = notified();

    const auto t0 = Clock::now();
    svc->stop_dns_guard();
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(cleaned(), c.cleans_up);
    EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
    // Killed before its clean-up, the guard left its redirect to us.
    EXPECT_EQ(redirect_removals(), c.cleans_up ? 0 : 1);
    // A stop records nothing, tells nobody and leaves protection alone.
    EXPECT_EQ(svc->command_logs_snapshot().size(), records);
    EXPECT_EQ(notified(), before);
    EXPECT_TRUE(owners(*svc).protection().is_running());

    const auto t1 = Clock::now();
    svc->stop_dns_guard();  // no handle any more
    EXPECT_LT(Clock::now() - t1, 100ms);
  }
}

// A guard that ended by itself (killed, crashed) ran no clean-up: the stop
// has its redirect removed instead of waiting for it, and says whether that
// worked.
TEST_F(DnsGuardTest, StoppingAGuardThatEndedByItselfRemovesItsRedirect) {
  for (const bool removal_fails : {false, true}) {
    SCOPED_TRACE(removal_fails ? "the removal fails" : "the removal works");
    forget_guard_files();
    auto svc = service_with({"exit-after", "0", "0"});
    ASSERT_TRUE(svc->start_dns_guard().ok);
    const pid_t pid = guard_pid();
    ASSERT_TRUE(wait_until([&] { return is_zombie_or_gone(pid); }));
    if (removal_fails) refuse_redirect_removal();
    const auto t0 = Clock::now();
    svc->stop_dns_guard();
    EXPECT_LT(Clock::now() - t0, 3s) << "the stop waited for a guard that had ended";
    EXPECT_EQ(redirect_removals(), 1);
    const auto rec = svc->command_logs_snapshot().at(0);
    EXPECT_EQ(rec.action_name, "DNS Torvelı (Durdu)");
    EXPECT_EQ(rec.returncode, 0);
    EXPECT_EQ(rec.stderr_text, removal_fails ? std::string(q72::DNS_GUARD_REDIRECT_LEFT_TEXT)
                                             : std::string(q72::DNS_GUARD_LOST_TEXT));
    svc->stop_dns_guard();  // nothing left to remove
    EXPECT_EQ(redirect_removals(), 1);
  }
}

TEST_F(DnsGuardTest, ALostGuardIsRecordedOnceAndSwitchesProtectionOff) {
  struct Case {
    std::vector<std::string> mode;
    int signal;  // sent by the test; 0: the guard ends by itself
    int returncode;
    bool removal_fails;
  };
  const Case cases[] = {
      {{"ready"}, SIGKILL, -SIGKILL, false},
      {{"ready"}, SIGTERM, -SIGTERM, false},
      {{"exit-after", "0.1", "5"}, 0, 5, false},
      {{"ready"}, SIGKILL, -SIGKILL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(q72::join(c.mode, " ") + " signal " + std::to_string(c.signal) +
                 (c.removal_fails ? ", the removal fails" : ""));
    forget_guard_files();
    if (c.removal_fails) refuse_redirect_removal();
    auto svc = service_with(c.mode);
    ASSERT_TRUE(svc->start_dns_guard().ok);
    const pid_t pid = guard_pid();

    // While it runs, a check does nothing.
    const int before = notified();
    svc->check_dns_guard();
    EXPECT_TRUE(owners(*svc).protection().is_running());
    EXPECT_EQ(notified(), before);

    if (c.signal != 0) {
      ASSERT_EQ(::kill(pid, c.signal), 0);
    }
    ASSERT_TRUE(wait_until([&] { return is_zombie_or_gone(pid); }));

    // Protection goes off at once; the redirect's removal (it may wait for
    // a prompt) follows, and only then the record and the listeners.
    svc->check_dns_guard();
    EXPECT_FALSE(owners(*svc).protection().is_running());
    EXPECT_FALSE(svc->is_effectively_active());
    ASSERT_TRUE(wait_until([&] { return svc->command_logs_snapshot().size() == 2u; }));
    EXPECT_EQ(redirect_removals(), 1);
    EXPECT_TRUE(wait_until([&] { return notified() - before == 1; }));
    const auto logs = svc->command_logs_snapshot();
    const auto& rec = logs.front();
    EXPECT_EQ(rec.action_name, "DNS Torvelı (Durdu)");
    EXPECT_EQ(rec.command, "dns-guard");
    EXPECT_EQ(rec.returncode, c.returncode);
    EXPECT_EQ(rec.stdout_text, "");
    EXPECT_EQ(rec.stderr_text,
              c.removal_fails ? "DNS yönlendirmesi kaldırılamadı; sistemin DNS sorguları hâlâ 127.0.0.1:5354 adresine "
                                "gidiyor. Acil ağ sıfırlaması (\"Ağ Ayarlarını Sıfırla\") yönlendirmeyi kaldırır."
                              : "DNS yönlendirmesi kaldırıldı; sistem normal DNS'e döndü. Torvelı yeniden başlatın.");
    EXPECT_EQ(rec.duration_ms, 0.0);
    // The stored switch still says on, so the next program start tries again.
    EXPECT_EQ(saved_config().value("enabled", true), true);

    svc->check_dns_guard();
    svc->stop_dns_guard();  // waits for any removal still under way
    EXPECT_EQ(svc->command_logs_snapshot().size(), 2u);
    EXPECT_EQ(notified() - before, 1);
    EXPECT_EQ(redirect_removals(), 1);
    EXPECT_TRUE(process_gone(pid));
  }
}

TEST_F(DnsGuardTest, AGuardLostWhileProtectionIsOffIsLeftForTheNextStart) {
  auto svc = service_with({"exit-after", "0", "3"});
  ASSERT_TRUE(svc->start_dns_guard().ok);
  owners(*svc).protection().set_running(false);
  const pid_t pid = guard_pid();
  ASSERT_TRUE(wait_until([&] { return is_zombie_or_gone(pid); }));
  svc->check_dns_guard();
  EXPECT_EQ(svc->command_logs_snapshot().size(), 1u);
  // The next start does not take the ended guard for a running one.
  forget_guard_files();
  const auto r = svc->start_dns_guard();
  EXPECT_EQ(r.message, std::string(q72::DNS_GUARD_READY_TEXT));
  EXPECT_EQ(svc->command_logs_snapshot().size(), 2u);
}

// A start whose own listeners do not hold 127.0.0.1:5354 starts no guard,
// and leaves no redirect to whoever holds the address instead: what a guard
// that ended without its clean-up left is removed, unless another copy's
// guard runs, whose redirect it is.
TEST_F(DnsGuardTest, AStartWithoutItsOwnListenersLeavesNoRedirectToTheirHolder) {
  guard_needs_own_listeners = true;  // and no listeners are opened
  guard_timings.listeners_wait = 50ms;
  const std::string no_resolver(q72::GUARD_NO_RESOLVER_TEXT);
  const std::string not_redirected = no_resolver + " Sistemin DNS sorguları 127.0.0.1:5354 adresine yönlendirilmiyor.";
  enum class OtherGuard { None, Here, InAnotherNetworkNamespace };
  struct Case {
    const char* what;
    bool engine_is_root;
    OtherGuard other_guard;
    bool removal_fails;
    std::string message;
    int removals;
  };
  const Case cases[] = {
      {"nothing else runs", true, OtherGuard::None, false, not_redirected, 1},
      {"nothing else runs, through pkexec", false, OtherGuard::None, false, not_redirected, 1},
      {"the removal fails", true, OtherGuard::None, true,
       no_resolver + " " + std::string(q72::DNS_GUARD_REDIRECT_LEFT_TEXT), 1},
      {"another copy's guard runs", true, OtherGuard::Here, false, no_resolver, 0},
      {"another copy's guard runs, started through pkexec", false, OtherGuard::Here, false, no_resolver, 0},
      // Its redirect lives in the other namespace's firewall: the one here
      // is a left-over that sends the system's DNS to the address's holder.
      {"another copy's guard runs in another network namespace", true, OtherGuard::InAnotherNetworkNamespace,
       false, not_redirected, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_guard == OtherGuard::InAnotherNetworkNamespace && ::geteuid() != 0) {
      std::cerr << "skipped without root (a network namespace of its own): " << c.what << "\n";
      continue;
    }
    forget_guard_files();
    clear_fakebin_calls();
    adjust_options = [root = c.engine_is_root](q72::ServiceOptions& o) { o.engine_is_root = root; };
    root_helper_cmd = guard_cmd({"ready"});
    std::optional<q72::ChildProcess> other;
    if (c.other_guard != OtherGuard::None) {
      // Started the way the other copy's supervisor starts it; unshare
      // execs it, so it keeps exactly that command line.
      std::vector<std::string> argv;
      if (c.other_guard == OtherGuard::InAnotherNetworkNamespace) argv = {"unshare", "--net", "--"};
      argv.insert(argv.end(), root_helper_cmd.begin(), root_helper_cmd.end());
      argv.emplace_back("dns-guard");
      q72::SpawnOptions o;
      o.pipe_stdin = true;
      other = q72::ChildProcess::spawn(argv, o, nullptr);
      ASSERT_TRUE(other);
      ASSERT_GT(guard_pid(), 0);
    }
    if (c.removal_fails) refuse_redirect_removal();
    auto svc = make_service();

    const auto r = svc->start_dns_guard();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(svc->command_logs_snapshot().at(0).stderr_text, c.message);
    EXPECT_EQ(redirect_removals(), c.removals);
    // The removal takes the guard's own way to root.
    const auto pkexec = fakebin_calls("pkexec");
    EXPECT_EQ(pkexec.size(), c.engine_is_root ? 0u : static_cast<std::size_t>(c.removals));
    if (!pkexec.empty()) {
      EXPECT_EQ(pkexec.back().back(), "dns-off");
    }
    EXPECT_EQ(child_processes(::getpid()).size(), c.other_guard != OtherGuard::None ? 1u : 0u)
        << "a guard was started";
    if (other) {
      other->close_stdin();
      EXPECT_TRUE(other->wait_for(5s));
    }
  }
}

TEST_F(DnsGuardTest, TheCheckDuringAStartDoesNotSwitchOffTheNewGuard) {
  // The guard of a running protection has just ended, unnoticed; protection
  // is switched on again and the new guard takes a moment to be ready.
  auto svc = service_with({"late-ready", "0.5"});
  ASSERT_TRUE(svc->start_dns_guard().ok);
  const pid_t old_pid = guard_pid();
  ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return is_zombie_or_gone(old_pid); }));
  forget_guard_files();

  q72::ActionResult r;
  std::thread starter([&] { r = svc->start_dns_guard(); });
  const pid_t pid = guard_pid();
  for (int i = 0; i < 20; ++i) {
    svc->check_dns_guard();  // the window's tick, during the wait
    std::this_thread::sleep_for(20ms);
  }
  starter.join();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, std::string(q72::DNS_GUARD_READY_TEXT));
  svc->check_dns_guard();
  EXPECT_TRUE(owners(*svc).protection().is_running());
  for (const auto& rec : svc->command_logs_snapshot()) EXPECT_NE(rec.action_name, "DNS Torvelı (Durdu)");
  // The new guard's install replaced the old redirect; removing it now would
  // take the new one away.
  EXPECT_EQ(redirect_removals(), 0);
  svc->stop_dns_guard();
  EXPECT_TRUE(cleaned());
}

TEST_F(DnsGuardTest, TheStartUpThreadStartsTheGuardOrSwitchesProtectionOff) {
  guard_timings.startup_delay = 50ms;
  {
    SCOPED_TRACE("ready");
    auto svc = service_with({"ready"});
    owners(*svc).dns_guard().run_startup();
    EXPECT_TRUE(owners(*svc).protection().is_running());
    EXPECT_EQ(svc->start_dns_guard().message, "DNS torvelı zaten etkin.");
    svc->stop_dns_guard();
  }
  {
    SCOPED_TRACE("refused");
    forget_guard_files();
    auto svc = service_with({"line", "HATA: Torvel DNS çözümleyicisi (127.0.0.1:5354) çalışmıyor."});
    const int before = notified();
    owners(*svc).dns_guard().run_startup();
    EXPECT_FALSE(owners(*svc).protection().is_running());
    EXPECT_EQ(notified() - before, 2);  // the start's, then the thread's own
    EXPECT_EQ(saved_config().value("enabled", true), true);
    EXPECT_EQ(svc->command_logs_snapshot().at(0).stderr_text, "Torvel DNS çözümleyicisi (127.0.0.1:5354) çalışmıyor.");
  }
}

TEST_F(DnsGuardTest, SwitchedOffDuringTheStartUpTheGuardIsStartedThenStopped) {
  for (const bool during_wait : {false, true}) {
    SCOPED_TRACE(during_wait ? "during the first-line wait" : "during the delay");
    forget_guard_files();
    guard_timings.startup_delay = during_wait ? 10ms : 400ms;
    auto svc = service_with({"late-ready", during_wait ? "0.6" : "0"});
    owners(*svc).dns_guard().launch_startup_thread();
    if (during_wait) {
      ASSERT_GT(guard_pid(), 0);
    }
    const auto off = svc->set_enabled(false);
    EXPECT_TRUE(off.ok);
    // The thread must be done before the service goes: wait for its stop.
    ASSERT_TRUE(wait_until([&] { return cleaned(); }));
    EXPECT_FALSE(owners(*svc).protection().is_running());
    EXPECT_TRUE(wait_until([&] { return process_gone(guard_pid()); }));
  }
}

TEST_F(DnsGuardTest, TheProtectionSwitchStartsAndStopsTheGuard) {
  auto svc = service_with({"ready"}, R"({"enabled": false})");
  const auto on = svc->set_enabled(true);
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.message, std::string(q72::DNS_GUARD_READY_TEXT) + "\nAktif Şifreli DoH/DNS Profili: " +
                            q72::DNS_PROFILES[0].second.title +
                            "\nWireGuard Tünel MTU: 1420 Byte (Fiziksel Wi-Fi bağlantısı korunuyor).");
  EXPECT_TRUE(owners(*svc).protection().is_running());
  const pid_t pid = guard_pid();
  EXPECT_FALSE(process_gone(pid));

  const auto again = svc->set_enabled(true);
  EXPECT_EQ(again.message.substr(0, again.message.find('\n')), "DNS torvelı zaten etkin.");

  const auto off = svc->set_enabled(false);
  EXPECT_TRUE(off.ok);
  EXPECT_TRUE(cleaned());
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(DnsGuardTest, CleanUpAndDestructionEndTheGuardBeforeTheyGoOn) {
  for (const bool explicit_cleanup : {true, false}) {
    SCOPED_TRACE(explicit_cleanup ? "cleanup" : "destructor");
    forget_guard_files();
    auto svc = service_with({"slow-cleanup", "0.3"});
    ASSERT_TRUE(svc->start_dns_guard().ok);
    svc->record_event("tracker.example", true);
    if (explicit_cleanup) {
      svc->cleanup();
      EXPECT_EQ(saved_config()["blocked_queries"], 1);
    } else {
      svc.reset();
    }
    EXPECT_TRUE(cleaned());
  }
}

TEST_F(DnsGuardTest, OnWindowsThereIsNoGuard) {
  auto svc = make_service(q72::Platform::Windows);
  const int before = notified();
  const auto r = svc->start_dns_guard();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Windows DNS torvelı ve yerel filtre motoru etkin.");
  EXPECT_TRUE(svc->command_logs_snapshot().empty());
  EXPECT_EQ(notified(), before);
  EXPECT_FALSE(fs::exists(guard_state() / "pid"));
  svc->check_dns_guard();
  svc->stop_dns_guard();
  EXPECT_TRUE(owners(*svc).protection().is_running());
}

TEST(DnsGuardFirstLine, ReadsOneLineWithinItsBounds) {
  using Kind = q72::DnsGuardFirstLine::Kind;
  struct Case {
    std::string script;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"printf ' HAZIR\\r\\nmore\\n'", Kind::Line, "HAZIR"},
      {"printf 'HAZIR'", Kind::Closed, "HAZIR"},  // no line end before the close
      {"true", Kind::Closed, ""},
      {"printf 'a\\377b\\n'", Kind::Line, "a\xEF\xBF\xBD" "b"},  // replaced, never a decode failure
      {"printf 'partial'; sleep 5", Kind::TimedOut, "partial"},
      {"head -c 100000 /dev/zero | tr '\\0' x; sleep 5", Kind::Line, std::string(1000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = q72::ChildProcess::spawn({"bash", "-c", c.script}, {}, nullptr);
    ASSERT_TRUE(child);
    const auto t0 = Clock::now();
    const auto line = q72::read_dns_guard_first_line(child->stdout_fd(), 300ms, 1000);
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.text, c.text);
  }
}

// Without a service: everything the supervisor tells the engine goes through
// the hooks it was built with, and it asks for this engine's listeners with
// its own time bound.
// The supervisor built outside a service, on the owners it works on and a
// recording stand-in for the one call that goes up.
TEST_F(DnsGuardTest, TheSupervisorNeedsNothingButItsOwners) {
  struct Events final : q72::EngineEvents {
    q72::IpcStatus current_status() override { return {}; }
    bool own_dns_listeners_open(std::chrono::milliseconds limit) override {
      std::lock_guard lk(mu);
      seen.push_back("listeners " + std::to_string(limit.count()));
      return true;
    }
    std::mutex mu;
    std::vector<std::string> seen;
  } events;
  std::filesystem::create_directories(config_dir());
  q72::ConfigManager config(config_dir());
  q72::ProtectionSwitch protection(config, [] { return 1234.5; });
  q72::ChangeListeners listeners;
  q72::CommandRunner commands(q72::Platform::Linux, config_dir() / "commands.log", true, [] { return 1234.5; },
                              listeners);
  // Each notification says how many records came before it and whether
  // protection was still on.
  listeners.add([&] {
    const std::string line = "notify " + std::to_string(commands.snapshot().size()) +
                             (protection.is_running() ? " on" : " off");
    std::lock_guard lk(events.mu);
    events.seen.push_back(line);
  });
  q72::DnsGuardTimings timings = guard_timings;
  timings.listeners_wait = 777ms;
  const std::vector<std::string> helper = guard_cmd({"exit-after", "0.2", "5"});
  q72::DnsGuardSupervisor guard(q72::Platform::Linux, helper, timings, true,
                                {.protection = protection, .commands = commands, .listeners = listeners,
                                 .events = events},
                                [] { return 1234.5; });

  const q72::ActionResult started = guard.start();
  ASSERT_TRUE(started.ok) << started.message;
  const pid_t pid = guard_pid();
  ASSERT_TRUE(wait_until([&] { return is_zombie_or_gone(pid); }));
  guard.check();
  EXPECT_FALSE(protection.is_running()) << "the check switches protection off at once, before its record";
  guard.stop();  // waits for the check's removal of the redirect

  std::lock_guard lk(events.mu);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"listeners 777", "notify 1 on", "notify 2 off"}));
  const std::vector<q72::CommandExecLog> records = commands.snapshot();  // newest first
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].command, q72::join(helper, " ") + " dns-guard") << "root: no pkexec";
  EXPECT_EQ(records[1].timestamp, 1234.5);
  EXPECT_EQ(records[0].action_name, "DNS Torvelı (Durdu)");
  EXPECT_EQ(records[0].returncode, 5);
  EXPECT_FALSE(fs::exists(config_dir() / "commands.log")) << "the supervisor's records stay out of the log file";
}

// The engine loop beats on the guard's input: it must never wait there, and
// a guard that has closed its input must not take the engine down with a
// SIGPIPE.
TEST(GuardHeartbeat, NeverWaitsAndSurvivesAClosedInput) {
  enum class Reader { Reads, Closed, Full };
  for (const Reader reader : {Reader::Reads, Reader::Closed, Reader::Full}) {
    SCOPED_TRACE(static_cast<int>(reader));
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    q72::UniqueFd read_end(fds[0]), write_end(fds[1]);
    if (reader == Reader::Closed) read_end.reset();
    if (reader == Reader::Full) {
      const std::string block(4096, 'x');
      while (::write(write_end.get(), block.data(), block.size()) > 0) {
      }
    }
    const auto t0 = Clock::now();
    EXPECT_EQ(q72::write_guard_heartbeat(write_end.get()), reader == Reader::Reads);
    EXPECT_LT(Clock::now() - t0, 1s);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "a SIGPIPE is left to end the engine";
    if (reader == Reader::Reads) {
      char buf[16];
      const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "NABIZ\n");
    }
  }
}

TEST(DnsGuardFailureMessage, RemovesEveryErrorMarker) {
  const std::pair<std::string, std::string> cases[] = {
      {"HATA: iptables bulunamadı (sudo apt install iptables).", "iptables bulunamadı (sudo apt install iptables)."},
      {"HATA: a HATA: b", "a b"},
      {"HATA: ", "Yönetici yetkisi verilmedi; DNS torvelı başlatılamadı."},
      {"", "Yönetici yetkisi verilmedi; DNS torvelı başlatılamadı."},
      {"HATA:x", "HATA:x"},
      {"hata: x", "hata: x"},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(q72::dns_guard_failure_message(line), message) << line;
}

}  // namespace
}  // namespace q72test
