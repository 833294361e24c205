// The dashboard in the window, with the recording fake in the engine's
// place: what each of its buttons asks of the engine (the target read at the
// click), and what the refresh shows from the engine's status. No sandbox.
#include <functional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_page.h"
#include "app/dashboard/shield_power_button.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar.h"
#include "app/shell/tray.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/fake_engine_api.h"

namespace q72test {
namespace {

using q72::DashboardPage;
using q72::MainWindow;
using q72::PageIndex;
using Calls = std::vector<std::string>;

// A shown window on `engine` whose own tick is stopped, so the fake records
// only what the test's clicks ask for.
std::unique_ptr<MainWindow> window_on(FakeEngineApi& engine) {
  // Comes before the window, because Qt needs an application object before any widget is
  // constructed.
  test_app();
  auto w = std::make_unique<MainWindow>(engine);
  // The timer is looked up by its object name, so the window has to keep a QTimer child called
  // RefreshTimer for this helper to work.
  w->findChild<QTimer*>("RefreshTimer")->stop();
  w->show();
  // Cleared last, so that nothing asked while the window was built and shown counts against a test
  // that compares the whole call list.
  engine.clear_calls();
  return w;
}

// Each row is one click on a fresh engine and window. The default canned status has protection on
// and the tunnel and kill switch off, so the first row expects "set_enabled false", while the row
// that clears protection_active expects "set_enabled true".
TEST(DashboardOnFake, EachButtonAsksTheEngineOnceForItsOwnTarget) {
  const struct {
    const char* name;
    // Edits the canned status before the window is built.
    std::function<void(q72::EngineStatus&)> state;
    // A function rather than a pointer, since each row gets its own window and no button exists
    // yet when the table is filled.
    std::function<QPushButton*(DashboardPage&)> button;
    const char* title;
    const char* call;
  } cases[] = {
      {"power button, on", [](auto&) {}, [](DashboardPage& p) { return p.power_btn(); }, "Torvel Durumu Değiştirme",
       "set_enabled false"},
      {"power text, off", [](auto& s) { s.protection_active = false; },
       [](DashboardPage& p) { return p.btn_toggle_text(); }, "Torvel Durumu Değiştirme", "set_enabled true"},
      {"pause 5", [](auto&) {}, [](DashboardPage& p) { return p.pause_buttons()[0]; }, "Torvelı Duraklat (5 dk)",
       "pause_protection 5"},
      {"pause 15", [](auto&) {}, [](DashboardPage& p) { return p.pause_buttons()[2]; }, "Torvelı Duraklat (15 dk)",
       "pause_protection 15"},
      {"resume", [](auto& s) { s.pause_remaining_seconds = 120; },
       [](DashboardPage& p) { return p.btn_resume_now(); }, "Korumayı Sürdür", "pause_protection 0"},
      {"tunnel on", [](auto&) {}, [](DashboardPage& p) { return p.btn_wg_toggle(); }, "WireGuard Çekirdek Tüneli",
       "toggle_wireguard true"},
      {"tunnel off", [](auto& s) { s.wireguard_active = true; }, [](DashboardPage& p) { return p.btn_wg_toggle(); },
       "WireGuard Çekirdek Tüneli", "toggle_wireguard false"},
      {"kill switch on", [](auto&) {}, [](DashboardPage& p) { return p.btn_killswitch(); }, "Kill Switch (iptables)",
       "toggle_killswitch true"},
      {"kill switch off", [](auto& s) { s.killswitch_active = true; },
       [](DashboardPage& p) { return p.btn_killswitch(); }, "Kill Switch (iptables)", "toggle_killswitch false"},
      {"self-test", [](auto&) {}, [](DashboardPage& p) { return p.btn_self_test(); }, "Hız ve Torvel Testi",
       "run_self_test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the window and so destroyed after it: the window still needs the engine to
    // withdraw its listener.
    FakeEngineApi engine;
    engine.with_canned([&](CannedEngine& canned) { c.state(canned.status); });
    auto w = window_on(engine);
    MessageBoxCatcher boxes;
    c.button(*w->dashboard_page())->click();
    // ASSERT, because the next line indexes the list. The action is still listed when click()
    // returns and leaves the list only during process_until below.
    ASSERT_EQ(w->running_actions().size(), 1u) << "one action per click";
    EXPECT_EQ(w->running_actions()[0], QString::fromUtf8(c.title));
    // The target was read at the click: a change now changes nothing.
    engine.with_canned([](CannedEngine& canned) {
      // Flips all three states a toggle could read. In the "tunnel off" row wireguard_active turns
      // false here, so an action reading it late would ask for true instead of the expected false.
      canned.status.protection_active = !canned.status.protection_active;
      canned.status.wireguard_active = !canned.status.wireguard_active;
      canned.status.killswitch_active = !canned.status.killswitch_active;
    });
    ASSERT_TRUE(process_until([&] { return w->running_actions().empty(); }));
    // Compared as a whole list, so an extra or repeated call fails just as a wrong argument does.
    EXPECT_EQ(engine.calls(), Calls{c.call});
  }
}

TEST(DashboardOnFake, CardButtonsOpenTheirPagesAndAskTheEngineNothing) {
  FakeEngineApi engine;
  auto w = window_on(engine);
  w->dashboard_page()->btn_app_scan()->click();
  EXPECT_EQ(w->current_page(), PageIndex::Scanner);
  // The dashboard is no longer the page in view here. click() still works, as it needs the button
  // enabled, not visible.
  w->dashboard_page()->btn_all_logs()->click();
  EXPECT_EQ(w->current_page(), PageIndex::Logs);
  EXPECT_TRUE(engine.calls().empty());
  EXPECT_TRUE(w->running_actions().empty());
}

TEST(DashboardOnFake, TheRefreshShowsTheEngineStatusOnThePageTheSidebarAndTheTray) {
  FakeEngineApi engine;
  auto w = window_on(engine);
  // Set only after the window was built, so the values checked below have to come from the
  // refresh.
  engine.with_canned([](CannedEngine& c) {
    c.status.pause_remaining_seconds = 300;
    c.status.mtu = 1280;
    c.status.wireguard_active = true;
    c.status.killswitch_active = true;
    c.status.blocked_queries = 1234567;
    c.status.block_percentage = 42;
    c.status.rules_count = 12345;
    c.status.dns_latency_ms = 12.25;
  });
  w->refresh_ui();
  DashboardPage& p = *w->dashboard_page();
  EXPECT_EQ(p.lbl_stat_blocked()->text(), "1,234,567 (%42)");
  EXPECT_EQ(p.lbl_stat_rules()->text(), "12,345 Kural");
  EXPECT_EQ(p.lbl_sub_rules()->text(), "WireGuard Tünel MTU: 1280 Byte");
  EXPECT_EQ(p.btn_wg_toggle()->text(), QString::fromUtf8("⚡ WireGuard: Aktif (1280)"));
  // The object name follows the state too: an active tunnel makes it PrimaryBtn, an active kill
  // switch WarningBtn, and both are SecondaryBtn when off.
  EXPECT_EQ(p.btn_wg_toggle()->objectName(), "PrimaryBtn");
  EXPECT_EQ(p.btn_killswitch()->text(), QString::fromUtf8("• Kill Switch: AÇIK"));
  EXPECT_EQ(p.btn_killswitch()->objectName(), "WarningBtn");
  EXPECT_EQ(w->sidebar()->lbl_side_rules()->text(), QString::fromUtf8("12,345 Kural • MTU 1280"));
  // 300 seconds are 5 minutes and 0 seconds. The pause decides the text even though
  // protection_active is still true.
  EXPECT_EQ(w->tray()->icon()->toolTip(), QString::fromUtf8("Q72 Torvel — Duraklatıldı (05:00)"));
  EXPECT_EQ(w->tray()->shown_color(), "#F59E0B");

  // Hidden, only the tray follows.
  w->hide();
  engine.with_canned([](CannedEngine& c) {
    c.status.pause_remaining_seconds = 0;
    c.status.blocked_queries = 7;
  });
  w->refresh_ui();
  // A redrawn page would show 7 here. The tooltip checked next proves that the same refresh did
  // read the new status.
  EXPECT_EQ(p.lbl_stat_blocked()->text(), "1,234,567 (%42)");
  EXPECT_EQ(w->tray()->icon()->toolTip(), QString::fromUtf8("Q72 Torvel — Aktif"));
  EXPECT_TRUE(engine.calls().empty()) << "a refresh only reads";
}

TEST(DashboardOnFake, AChangeTheEngineAnnouncesRefreshesTheWindowUntilItIsGone) {
  FakeEngineApi engine;
  {
    auto w = window_on(engine);
    EXPECT_EQ(engine.listener_count(), 1u);
    engine.with_canned([](CannedEngine& c) { c.status.blocked_queries = 99; });
    // No refresh_ui() and no event processing follow, so the listener must have updated the page
    // by the time this call returns.
    engine.notify_change();
    // The blank after 99 keeps a number such as 990 from matching and leaves the percentage open.
    EXPECT_TRUE(w->dashboard_page()->lbl_stat_blocked()->text().startsWith("99 ")) << "on the GUI thread: at once";
  }
  EXPECT_EQ(engine.listener_count(), 0u) << "the window withdrew its listener";
  // With no listener left, this has to return without reaching the destroyed window.
  engine.notify_change();
}

}  // namespace
}  // namespace q72test
