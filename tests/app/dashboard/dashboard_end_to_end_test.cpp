// The window on the whole road, as root in the sandbox's namespace: the
// engine's listeners, the program's own helper for the kill switch and the
// DNS guard (real iptables), dnsdist playing the profile's DoH resolvers on
// their own addresses, kdig and dnsperf as clients. The window runs on an
// Xvfb display of its own when one can be started (offscreen otherwise, or
// when Q72_TEST_QPA names a platform); Q72_SHOT_DIR, when set, receives a
// screenshot of the dashboard after the queries.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <QSystemTrayIcon>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dashboard/dashboard_page.h"
#include "app/dashboard/shield_power_button.h"
#include "app/pages/console_page.h"
#include "app/settings/settings_page.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar.h"
#include "app/shell/tray.h"
#include "engine/service/service.h"
#include "engine/sysnet/dns_guard.h"
#include "tests/app/shell/test_app.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"
#include "tests/support/service_owners.h"
#include "tests/support/trusted_ca_suite.h"
#include "tests/support/table_reads.h"

using namespace std::chrono_literals;
using q72::MainWindow;
using q72::PageIndex;

namespace q72test {
namespace {

namespace fs = std::filesystem;

const std::string BLOCKED_NAME = "doubleclick.net";  // one of the filter's built-in names
const std::string ALLOWED_NAME = "example.org";

// An X server for this test alone, on the first free display of :55 to :59.
std::optional<PeerProcess>& xvfb() {
  static std::optional<PeerProcess> x;
  return x;
}
std::string& display() {
  static std::string d;
  return d;
}

void choose_platform() {
  if (const char* qpa = std::getenv("Q72_TEST_QPA"); qpa && *qpa) {
    ::setenv("QT_QPA_PLATFORM", qpa, 1);
    return;
  }
  for (int n = 55; n <= 59; ++n) {
    const std::string d = ":" + std::to_string(n);
    if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    try {
      xvfb().emplace("Xvfb");
      // /tmp is shared with every other test on the machine: a display taken
      // in the same moment has a socket too, and a server that ends at once.
      // Ours is ready when the display's lock names it.
      const auto ours = [n] {
        std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
        long holder = 0;
        return lock >> holder && holder == xvfb()->pid() && fs::exists("/tmp/.X11-unix/X" + std::to_string(n));
      };
      xvfb()->start({"Xvfb", d, "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, ours, 10s);
      display() = d;
      ::setenv("DISPLAY", d.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      return;
    } catch (const std::exception&) {
      xvfb().reset();
    }
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

std::string kdig(const std::string& name) {
  std::string out;
  run({"kdig", "@127.0.0.53", name, "A", "+short", "+time=2", "+retry=1"}, &out, 10);
  return out;
}

nlohmann::json status_endpoint() {
  return nlohmann::json::parse(run_ok({"curl", "-s", "--max-time", "2", "http://127.0.0.1:8554/status"}));
}

bool has_rule(const std::vector<std::string>& rules, const std::string& rule) {
  return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

// The PID of the running DNS guard: the helper child of this process with
// the dns-guard action (not one of the commands the guard itself forks,
// which share its command line until they exec).
pid_t guard_pid() {
  for (const auto& d : fs::directory_iterator("/proc")) {
    const std::string name = d.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(d.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(") ");
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != ::getpid()) continue;
    std::ifstream f(d.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("--q72-root-helper") != std::string::npos &&
        cmdline.find(" dns-guard") != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

class DashboardEndToEnd : public TrustedCaSuite<> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(::geteuid(), 0u);
    ASSERT_TRUE(is_private_layer("/etc"));
    ::unsetenv("PKEXEC_UID");
    choose_platform();
    test_app();
    TrustedCaSuite::SetUpTestSuite();
    // The guard redirects only a system that asks the local stub.
    write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");
    DnsdistOptions o;
    o.listen_ips = q72::select_dns_profile(q72::DEFAULT_PROFILE_KEY).doh_ips;
    doh_ = new DnsdistPeer(ca_, o);
    service_ = make_window_service().release();
    service_->start_background_servers();
    ASSERT_TRUE(service_->wait_for_servers(5s));
    window_ = new MainWindow(*service_);
    window_->resize(1400, 900);
    window_->show();
  }
  static void TearDownTestSuite() {
    delete window_;
    // Joins the DNS guard's start-up thread, so nothing of it outlives the test.
    delete service_;
    delete doh_;
    TrustedCaSuite::TearDownTestSuite();
    xvfb().reset();
  }

  static bool guard_started() {
    const auto logs = service_->command_logs_snapshot();
    return std::any_of(logs.begin(), logs.end(), [](const auto& r) {
      return r.action_name == q72::DNS_GUARD_START_LABEL && r.returncode == 0;
    });
  }

  // The guard's records in the command log, newest first, for a failure message.
  static std::string guard_records() {
    std::string out;
    for (const auto& r : service_->command_logs_snapshot()) {
      if (r.action_name != q72::DNS_GUARD_START_LABEL && r.action_name != q72::DNS_GUARD_LOST_LABEL) continue;
      out += "  " + r.formatted_time() + " " + r.action_name + " rc " + std::to_string(r.returncode) + ": " +
             r.stdout_text + r.stderr_text + "\n";
    }
    return out.empty() ? "  no record of the guard\n" : out;
  }

  // Waits (with the window's own timer running) until `n` more ticks have passed.
  static void wait_ticks(int n) {
    const int until = window_->tick_count() + n;
    ASSERT_TRUE(process_until([&] { return window_->tick_count() >= until; }, 10s));
  }

  static q72::DashboardPage* page() { return window_->dashboard_page(); }

  static inline DnsdistPeer* doh_ = nullptr;
  static inline q72::Q72AdBlockService* service_ = nullptr;
  static inline MainWindow* window_ = nullptr;
};

TEST_F(DashboardEndToEnd, QueriesOfTheSystemShowInTheRecentTableWithinTwoTicks) {
  ASSERT_TRUE(process_until(guard_started, 20s)) << "the start-up thread brings the guard up";
  EXPECT_EQ(kdig(BLOCKED_NAME), "0.0.0.0\n");
  EXPECT_EQ(kdig(ALLOWED_NAME), "93.184.216.34\n");

  wait_ticks(2);
  const QTableView& t = *page()->recent_table();
  const auto row_of = [&](const std::string& name) {
    for (int r = 0; r < q72test::rows(t); ++r) {
      if (q72test::cell_text(t, r, 2) == name) return r;
    }
    return -1;
  };
  const int blocked_row = row_of(BLOCKED_NAME);
  const int allowed_row = row_of(ALLOWED_NAME);
  ASSERT_GE(blocked_row, 0);
  ASSERT_GE(allowed_row, 0);
  EXPECT_LT(allowed_row, blocked_row) << "newest first";
  EXPECT_EQ(q72test::cell(t, blocked_row, 1), QString::fromUtf8("✖ ENGELLENDİ"));
  EXPECT_EQ(q72test::cell(t, allowed_row, 1), QString::fromUtf8("✔ İZİN VERİLDİ"));
  const long long blocked = status_endpoint()["blocked"].get<long long>();
  EXPECT_GE(blocked, 1);
  EXPECT_TRUE(page()->lbl_stat_blocked()->text().startsWith(QString("%1 (%").arg(blocked)))
      << page()->lbl_stat_blocked()->text().toStdString();
  EXPECT_EQ(page()->hero_card()->objectName(), "HeroCardActive");
  EXPECT_NE(page()->lbl_stat_latency()->text(), QString::fromUtf8("—")) << "an upstream answer was timed";

  if (const char* shots = std::getenv("Q72_SHOT_DIR"); shots && *shots && !display().empty()) {
    QTest::qWait(300);
    const std::string xwd = (dir_->path() / "shot.xwd").string();
    run_ok({"xwd", "-root", "-silent", "-display", display(), "-out", xwd});
    run_ok({"convert", "xwd:" + xwd, (fs::path(shots) / "dashboard_end_to_end.png").string()});
  }
}

TEST_F(DashboardEndToEnd, KillSwitchButtonInstallsAndRemovesTheChainThroughTheHelper) {
  MessageBoxCatcher boxes;
  QTest::mouseClick(page()->btn_killswitch(), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return !boxes.boxes.empty(); }, 60s));
  EXPECT_EQ(boxes.boxes[0].title, "Tamamlandı — Kill Switch (iptables)") << boxes.boxes[0].text;
  EXPECT_TRUE(owners(*service_).tunnel().killswitch_active());
  EXPECT_TRUE(has_rule(iptables_rules("filter", "OUTPUT"), "-A OUTPUT -j Q72_KILLSWITCH"));
  EXPECT_EQ(page()->btn_killswitch()->text(), QString::fromUtf8("• Kill Switch: AÇIK"));
  EXPECT_EQ(page()->btn_killswitch()->objectName(), "WarningBtn");

  QTest::mouseClick(page()->btn_killswitch(), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return boxes.boxes.size() >= 2; }, 60s));
  EXPECT_EQ(boxes.boxes[1].title, "Tamamlandı — Kill Switch (iptables)") << boxes.boxes[1].text;
  EXPECT_FALSE(owners(*service_).tunnel().killswitch_active());
  EXPECT_FALSE(has_rule(iptables_rules("filter", "OUTPUT"), "-A OUTPUT -j Q72_KILLSWITCH"));
  EXPECT_EQ(page()->btn_killswitch()->text(), QString::fromUtf8("• Kill Switch: Kapalı"));
  EXPECT_EQ(page()->btn_killswitch()->objectName(), "SecondaryBtn");
}

TEST_F(DashboardEndToEnd, SelfTestButtonRunsTheTestAgainstTheResolversAndShowsItsBox) {
  MessageBoxCatcher boxes;
  QTest::mouseClick(page()->btn_self_test(), Qt::LeftButton);
  EXPECT_FALSE(page()->btn_self_test()->isEnabled());
  ASSERT_TRUE(process_until([&] { return !boxes.boxes.empty(); }, 60s));
  EXPECT_EQ(boxes.boxes[0].title, "Hız ve Torvel Testi");
  const std::string& text = boxes.boxes[0].text;
  EXPECT_EQ(text.rfind("Engellenen Reklam/Zararlı Sunucusu: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nDNS Sorgu Süresi: "), std::string::npos) << text;
  EXPECT_TRUE(page()->btn_self_test()->isEnabled());
}

TEST_F(DashboardEndToEnd, RefreshesRaceNothingWhileDnsperfFloodsTheListener) {
  TempDir work;
  std::string names;
  for (int i = 0; i < 50; ++i) names += "n" + std::to_string(i) + ".example.org A\n";
  names += BLOCKED_NAME + " A\n";
  write_file(work / "queries.txt", names);
  std::string out;
  std::thread flood([&] {
    run({"dnsperf", "-s", "127.0.0.1", "-p", "5354", "-d", (work / "queries.txt").string(), "-l", "4", "-q", "64",
         "-t", "3"},
        &out, 60);
  });
  const int pages[] = {PageIndex::Dashboard, PageIndex::Logs, PageIndex::Console, PageIndex::Scanner};
  for (int i = 0; i < 400; ++i) {
    if (i % 50 == 0) window_->switch_page(pages[(i / 50) % 4]);
    window_->refresh_ui(i % 7 == 0);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(5ms);
  }
  flood.join();
  window_->switch_page(PageIndex::Dashboard);
  EXPECT_NE(out.find("Queries completed:"), std::string::npos) << out;
  EXPECT_GT(owners(*service_).stats().total_queries(), 100);
}

TEST_F(DashboardEndToEnd, KilledDnsGuardTurnsTheWindowOffWithinTwoTicks) {
  ASSERT_TRUE(process_until(guard_started, 20s, "the guard's start"));
  ASSERT_TRUE(owners(*service_).protection().is_running()) << "protection went off before the kill:\n" << guard_records();
  const pid_t pid = guard_pid();
  ASSERT_GT(pid, 0);
  window_->switch_page(PageIndex::Console);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);

  wait_ticks(2);
  std::string ps;
  run({"ps", "-eo", "pid,ppid,stat,args"}, &ps);
  EXPECT_FALSE(owners(*service_).protection().is_running()) << "killed " << pid << "\n" << ps;
  EXPECT_EQ(window_->tray()->icon()->toolTip(), QString::fromUtf8("Q72 Torvel — Kapalı"));
  EXPECT_EQ(window_->sidebar()->lbl_side_status()->text(), QString::fromUtf8("○ Torvel Kapalı"));
  EXPECT_EQ(page()->power_btn()->state_mode, "INACTIVE");
  EXPECT_EQ(page()->lbl_hero_status()->text(), QString::fromUtf8("KORUMA KAPALI — DNS FİLTRELEME DEVRE DIŞI"));
  // The console's record of the lost guard follows the removal of its rules,
  // a helper run of its own as long as the machine makes it: waited for, up
  // to the removal's own limit, not counted in ticks.
  const auto console = [] { return window_->console_page()->txt_console()->toPlainText(); };
  EXPECT_TRUE(process_until([&] { return console().contains(QString::fromUtf8("[DNS Torvelı (Durdu)]")); },
                            q72::DnsGuardTimings{}.redirect_removal_wait + 10s, "the lost guard's console record",
                            [&] { return console().left(400).toStdString(); }));
  window_->switch_page(PageIndex::Dashboard);
}

// The guard's two DNAT rules send the system's DNS to the filter.
bool redirect_in_place() {
  const auto rules = nat_output_rules();
  return std::any_of(rules.begin(), rules.end(), [](const std::string& r) {
    return r.find("--to-destination 127.0.0.1:5354") != std::string::npos;
  });
}

// After the reset nothing filters the system's DNS any more: every surface
// says protection is off, the console says why, the stored switch is left
// for the next start, and the start button brings the guard back. The same
// for each of the three places the reset is offered.
TEST_F(DashboardEndToEnd, EmergencyResetShowsProtectionOffEverywhereUntilItIsStartedAgain) {
  QPushButton* sidebar_reset = nullptr;
  for (QPushButton* b : window_->sidebar()->findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8("Ağ Ayarlarını Sıfırla")) sidebar_reset = b;
  }
  ASSERT_NE(sidebar_reset, nullptr);
  QAction* tray_reset = nullptr;
  for (QAction* a : window_->tray()->menu()->actions()) {
    if (a->text() == QString::fromUtf8("⚡ DNS Flush / Ağı Sıfırla")) tray_reset = a;
  }
  ASSERT_NE(tray_reset, nullptr);
  const struct {
    const char* where;
    std::function<void()> press;
  } surfaces[] = {
      {"sidebar", [&] { QTest::mouseClick(sidebar_reset, Qt::LeftButton); }},
      {"tray", [&] { tray_reset->trigger(); }},
      {"settings page", [&] { window_->settings_page()->btn_em_set()->click(); }},
  };
  const auto start_protection = [] {
    MessageBoxCatcher boxes;
    if (!service_->is_effectively_active()) {
      ASSERT_EQ(page()->power_btn()->state_mode, "INACTIVE");
      ASSERT_EQ(page()->btn_toggle_text()->text(), QString::fromUtf8("▶ Torvelı Başlat"));
      QTest::mouseClick(page()->btn_toggle_text(), Qt::LeftButton);
    }
    ASSERT_TRUE(process_until([] { return service_->is_effectively_active() && redirect_in_place(); }, 60s))
        << "the guard's DNAT rules";
    wait_ticks(1);
    ASSERT_TRUE(service_->is_effectively_active());
    ASSERT_GT(guard_pid(), 0);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].title << "\n" << boxes.boxes[0].text;
  };
  for (const auto& s : surfaces) {
    SCOPED_TRACE(s.where);
    start_protection();
    if (HasFatalFailure()) return;
    ASSERT_EQ(page()->hero_card()->objectName(), "HeroCardActive");
    ASSERT_TRUE(status_endpoint()["running"].get<bool>());
    window_->switch_page(PageIndex::Console);

    MessageBoxCatcher boxes;
    s.press();
    ASSERT_TRUE(process_until([&] { return !boxes.boxes.empty(); }, 120s));
    EXPECT_EQ(boxes.boxes[0].title, "Tamamlandı — Acil DNS Flush ve Ağ Sıfırlama") << boxes.boxes[0].text;
    wait_ticks(1);

    EXPECT_FALSE(redirect_in_place());
    EXPECT_EQ(guard_pid(), 0) << "no guard runs";
    EXPECT_FALSE(status_endpoint()["running"].get<bool>());
    EXPECT_EQ(page()->hero_card()->objectName(), "HeroCardInactive");
    EXPECT_EQ(page()->lbl_hero_status()->text(), QString::fromUtf8("KORUMA KAPALI — DNS FİLTRELEME DEVRE DIŞI"));
    EXPECT_EQ(page()->power_btn()->state_mode, "INACTIVE");
    EXPECT_EQ(window_->sidebar()->lbl_side_status()->text(), QString::fromUtf8("○ Torvel Kapalı"));
    EXPECT_EQ(window_->tray()->icon()->toolTip(), QString::fromUtf8("Q72 Torvel — Kapalı"));
    EXPECT_EQ(window_->tray()->shown_color(), "#EF4444") << "the tray dot is red";
    EXPECT_TRUE(window_->console_page()->txt_console()->toPlainText().contains(QString::fromUtf8("[Acil Sıfırlama: Koruma Kapatıldı]")))
        << window_->console_page()->txt_console()->toPlainText().left(600).toStdString();
    EXPECT_TRUE(owners(*service_).config().get(q72::setting::ENABLED, false)) << "the stored switch is left as it was";
    window_->switch_page(PageIndex::Dashboard);
    // The reset gave the system plain resolvers; the stub comes back, as
    // systemd-resolved brings it back, so the guard can redirect it again.
    write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");
  }
  // The start button turns it back on: guard, redirect and every surface.
  start_protection();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(status_endpoint()["running"].get<bool>());
  EXPECT_EQ(page()->hero_card()->objectName(), "HeroCardActive");
  EXPECT_EQ(window_->sidebar()->lbl_side_status()->text(), QString::fromUtf8("● Reklam Torvelı Aktif"));
  EXPECT_EQ(kdig(BLOCKED_NAME), "0.0.0.0\n") << "the system's DNS is filtered again";
}

}  // namespace
}  // namespace q72test
