// What one refresh shows for each state of the engine, and what it leaves
// alone when nothing changed.
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "app/dashboard/shield_power_button.h"
#include "app/dashboard/status_texts.h"
#include "app/pages/console_page.h"
#include "app/shell/sidebar.h"
#include "app/shell/tray.h"
#include "common/text_util.h"
#include "tests/app/dashboard/window_fixture.h"
#include "tests/support/service_owners.h"
#include "tests/support/table_reads.h"

using q72::DashboardPage;
using q72::MainWindow;
using q72::PageIndex;
using q72test::window_service;

namespace {

// Takes std::string so that both kinds of text in the tables, const char* and std::string, can
// pass through it.
QString u(const std::string& s) { return QString::fromStdString(s); }

// Counts how often the watched widget is restyled. One object is installed on each widget, so that
// the counts stay apart.
struct StyleChanges : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::StyleChange) ++count;
    // False lets the event go on to the widget, so watching changes nothing about how it is drawn.
    return false;
  }
};

// Every write into a table's model: cells, rows, resets.
struct TableWrites : QObject {
  int count = 0;
  // Follows the model the view has at this moment; one set on the view later would not be counted.
  // Passing this as the context ends the connections together with the counter.
  explicit TableWrites(QTableView* t) {
    QAbstractItemModel* m = t->model();
    connect(m, &QAbstractItemModel::dataChanged, this, [this] { ++count; });
    connect(m, &QAbstractItemModel::rowsInserted, this, [this] { ++count; });
    connect(m, &QAbstractItemModel::rowsRemoved, this, [this] { ++count; });
    connect(m, &QAbstractItemModel::modelReset, this, [this] { ++count; });
  }
};

}  // namespace

// The rows run in order on one window, so each refresh also has to undo what the row before left
// behind. The last row returns to active after an inactive one for that reason, this time with the
// tunnel and the kill switch on.
TEST(LiveRefresh, StateTableOfTheHeroCardSidebarTrayAndTunnelButtons) {
  auto& s = window_service();
  q72test::reset_engine_state(s);
  auto window = q72test::quiet_window(s);
  MainWindow& w = *window;
  DashboardPage* page = w.dashboard_page();
  const double now = 1800000000.0;
  // With the clock standing still, the time left at the refresh is exactly the time set in the
  // row, so the countdown texts can be compared literally.
  q72test::frozen_now() = now;

  const std::string active_head = "KORUMA AKTİF — DOĞRUDAN ÇEKİRDEK HIZINDA DNS VE WIREGUARD TORVELI";
  const std::string off_head = "KORUMA KAPALI — DNS FİLTRELEME DEVRE DIŞI";
  const std::string paused_head = "⏸ TORVEL GEÇİCİ OLARAK DURAKLATILDI — KALAN SÜRE: ";
  const struct {
    const char* what;
    // A pause outranks this flag: the row "900 s left, paused while off" has it false and still
    // expects PAUSED, not INACTIVE.
    bool running;
    // Fractions are cut, not rounded: 125.9 becomes 125 seconds, which is 2 minutes and 5 seconds
    // or "02:05". Rounding would give "02:06". The rows with 59.4 and 60 stand on either side of
    // the full minute.
    double pause_left;  // seconds; 0 none
    bool wg, ks;
    int mtu;
    const char* mode;
    const char* card;
    std::string head;
    const char* head_colour;
    const char* toggle;
    bool resume;
    std::string side;
    const char* side_colour;
    const char* tray_colour;
    std::string tooltip;
    const char* wg_text;
    const char* wg_name;
    const char* ks_text;
    const char* ks_name;
  } cases[] = {
      {"active", true, 0, false, false, 1420, "ACTIVE", "HeroCardActive", active_head, "#34D399", "⏹ Torvelı Kapat",
       false, "● Reklam Torvelı Aktif", "#34D399", "#15803D", "Q72 Torvel — Aktif", "⚡ WireGuard: Kapalı",
       "SecondaryBtn", "• Kill Switch: Kapalı", "SecondaryBtn"},
      {"59 s left", true, 59.4, false, false, 1420, "PAUSED", "HeroCardPaused", paused_head + "00:59", "#FBBF24",
       "▶ Torvelı Başlat", true, "◐ Duraklatıldı (00:59)", "#FBBF24", "#F59E0B", "Q72 Torvel — Duraklatıldı (00:59)",
       "⚡ WireGuard: Kapalı", "SecondaryBtn", "• Kill Switch: Kapalı", "SecondaryBtn"},
      {"60 s left, tunnel up", true, 60, true, false, 1280, "PAUSED", "HeroCardPaused", paused_head + "01:00",
       "#FBBF24", "▶ Torvelı Başlat", true, "◐ Duraklatıldı (01:00)", "#FBBF24", "#F59E0B",
       "Q72 Torvel — Duraklatıldı (01:00)", "⚡ WireGuard: Aktif (1280)", "PrimaryBtn", "• Kill Switch: Kapalı",
       "SecondaryBtn"},
      {"125 s left, kill switch on", true, 125.9, false, true, 1420, "PAUSED", "HeroCardPaused",
       paused_head + "02:05", "#FBBF24", "▶ Torvelı Başlat", true, "◐ Duraklatıldı (02:05)", "#FBBF24", "#F59E0B",
       "Q72 Torvel — Duraklatıldı (02:05)", "⚡ WireGuard: Kapalı", "SecondaryBtn", "• Kill Switch: AÇIK",
       "WarningBtn"},
      {"900 s left, paused while off", false, 900, true, true, 1400, "PAUSED", "HeroCardPaused",
       paused_head + "15:00", "#FBBF24", "▶ Torvelı Başlat", true, "◐ Duraklatıldı (15:00)", "#FBBF24", "#F59E0B",
       "Q72 Torvel — Duraklatıldı (15:00)", "⚡ WireGuard: Aktif (1400)", "PrimaryBtn", "• Kill Switch: AÇIK",
       "WarningBtn"},
      {"inactive", false, 0, false, false, 1420, "INACTIVE", "HeroCardInactive", off_head, "#F87171",
       "▶ Torvelı Başlat", false, "○ Torvel Kapalı", "#F87171", "#EF4444", "Q72 Torvel — Kapalı",
       "⚡ WireGuard: Kapalı", "SecondaryBtn", "• Kill Switch: Kapalı", "SecondaryBtn"},
      {"active again, tunnel up", true, 0, true, true, 1420, "ACTIVE", "HeroCardActive", active_head, "#34D399",
       "⏹ Torvelı Kapat", false, "● Reklam Torvelı Aktif", "#34D399", "#15803D", "Q72 Torvel — Aktif",
       "⚡ WireGuard: Aktif (1420)", "PrimaryBtn", "• Kill Switch: AÇIK", "WarningBtn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owners(s).protection().set_running(c.running);
    // The engine keeps the moment a pause ends, not its length, so the seconds are added to the
    // frozen time. 0.0 stands for no pause.
    owners(s).protection().set_pause_until(c.pause_left > 0 ? now + c.pause_left : 0.0);
    owners(s).tunnel().set_wireguard_active(c.wg);
    owners(s).tunnel().set_killswitch_active(c.ks);
    owners(s).host_network().set_current_mtu(c.mtu);
    w.refresh_ui();
    EXPECT_EQ(page->power_btn()->state_mode, c.mode);
    EXPECT_EQ(page->hero_card()->objectName(), c.card);
    EXPECT_EQ(page->lbl_hero_status()->text(), u(c.head));
    EXPECT_EQ(page->lbl_hero_status()->styleSheet(),
              QString("font-size: 15px; font-weight: 700; color: %1;").arg(c.head_colour));
    EXPECT_EQ(page->btn_toggle_text()->text(), u(c.toggle));
    // isVisible() is true only if the window and the page are shown as well, so this checks what a
    // user would see and not just the button's own flag.
    EXPECT_EQ(page->btn_resume_now()->isVisible(), c.resume);
    EXPECT_EQ(w.sidebar()->lbl_side_status()->text(), u(c.side));
    EXPECT_EQ(w.sidebar()->lbl_side_status()->styleSheet(),
              QString("color: %1; font-weight: 700; font-size: 12px;").arg(c.side_colour));
    EXPECT_EQ(w.tray()->shown_color(), c.tray_colour);
    EXPECT_EQ(w.tray()->icon()->toolTip(), u(c.tooltip));
    EXPECT_EQ(page->btn_wg_toggle()->text(), u(c.wg_text));
    EXPECT_EQ(page->btn_wg_toggle()->objectName(), c.wg_name);
    EXPECT_EQ(page->btn_killswitch()->text(), u(c.ks_text));
    EXPECT_EQ(page->btn_killswitch()->objectName(), c.ks_name);
    EXPECT_TRUE(page->lbl_hero_desc()->text().endsWith(QString("  •  Tünel MTU: %1").arg(c.mtu)));
    // The wording is the same in the rows where the tunnel is off; only the number follows the
    // state.
    EXPECT_EQ(page->lbl_sub_rules()->text(), QString("WireGuard Tünel MTU: %1 Byte").arg(c.mtu));
    // The rule count is read from the engine rather than written out, so the check does not depend
    // on how many rules are loaded.
    EXPECT_EQ(w.sidebar()->lbl_side_rules()->text(),
              u(q72::group_thousands(owners(s).filter_engine().rules_count()) + " Kural • MTU " + std::to_string(c.mtu)));
  }
  // The tooltips of the hero card's buttons never change with the state.
  EXPECT_EQ(page->btn_killswitch()->toolTip(),
            QString::fromUtf8("VPN bağlantısı kesildiğinde şifresiz DNS ve trafik sızıntısını önler."));
  q72test::reset_engine_state(s);
}

TEST(LiveRefresh, HiddenWindowKeepsOnlyTheTrayCurrentAndRepeatsRestyleNothing) {
  auto& s = window_service();
  q72test::reset_engine_state(s);
  auto window = q72test::quiet_window(s);
  MainWindow& w = *window;
  DashboardPage* page = w.dashboard_page();
  const double now = 1800000000.0;
  q72test::frozen_now() = now;
  // Brings the window up to date first, so that the filters installed next can see only what
  // repeated refreshes do.
  w.refresh_ui();

  StyleChanges hero_style, side_style, card_style;
  page->lbl_hero_status()->installEventFilter(&hero_style);
  w.sidebar()->lbl_side_status()->installEventFilter(&side_style);
  page->hero_card()->installEventFilter(&card_style);
  // The state is the same as at the refresh before, so a style set again without need would be
  // counted here.
  w.refresh_ui();
  w.refresh_ui();
  EXPECT_EQ(hero_style.count, 0);
  EXPECT_EQ(side_style.count, 0);
  EXPECT_EQ(card_style.count, 0);

  w.hide();
  // 300 seconds from the frozen time give "05:00". Moving the clock on by one second further down
  // leaves 299, which is "04:59".
  owners(s).protection().set_pause_until(now + 300);
  w.refresh_ui();
  EXPECT_EQ(w.tray()->icon()->toolTip(), QString::fromUtf8("Q72 Torvel — Duraklatıldı (05:00)"));
  EXPECT_EQ(w.tray()->shown_color(), "#F59E0B");
  EXPECT_EQ(page->hero_card()->objectName(), "HeroCardActive") << "a hidden window is not redrawn";
  EXPECT_EQ(page->power_btn()->state_mode, "ACTIVE");
  EXPECT_EQ(w.sidebar()->lbl_side_status()->text(), QString::fromUtf8("● Reklam Torvelı Aktif"));
  q72test::frozen_now() = now + 1;
  w.refresh_ui();
  EXPECT_EQ(w.tray()->icon()->toolTip(), QString::fromUtf8("Q72 Torvel — Duraklatıldı (04:59)")) << "the countdown goes on";

  // The argument overrides the check for visibility. The window is still hidden, and the two plain
  // refreshes before this one left the card as it was.
  w.refresh_ui(true);
  EXPECT_EQ(page->hero_card()->objectName(), "HeroCardPaused") << "a forced refresh draws a hidden window";
  q72test::reset_engine_state(s);
}

TEST(LiveRefresh, RecentTableChangesOnlyWhenTheLogDid) {
  auto& s = window_service();
  q72test::reset_engine_state(s);
  // The first check expects an empty table, so records from earlier tests have to go before the
  // window is built.
  s.reset_stats();
  auto window = q72test::quiet_window(s);
  MainWindow& w = *window;
  QTableView* t = w.dashboard_page()->recent_table();
  // Attached once the window exists, so the filling of the table during construction is not
  // counted.
  TableWrites writes(t);
  // Runs one refresh and accepts no signal from the model at all, not even a rewrite of a cell
  // with the same text.
  const auto quiet = [&](const char* what) {
    SCOPED_TRACE(what);
    writes.count = 0;
    w.refresh_ui();
    EXPECT_EQ(writes.count, 0) << "nothing changed, nothing written";
  };
  // The counterpart: at least one signal has to come. How an update is split into rows, cells or a
  // reset is left open.
  const auto redrawn = [&](const char* what) {
    SCOPED_TRACE(what);
    writes.count = 0;
    w.refresh_ui();
    EXPECT_GT(writes.count, 0);
  };

  EXPECT_EQ(q72test::rows(*t), 0);
  quiet("empty log");
  // Only n1 is recorded as blocked. With the newest first, n2 is in row 0, n1 in row 1 and n0 in
  // row 2, which is why the blocked mark is looked for in row 1.
  for (int i = 0; i < 3; ++i) s.record_event("n" + std::to_string(i) + ".example", i == 1);
  redrawn("three records");
  ASSERT_EQ(q72test::rows(*t), 3);
  EXPECT_EQ(q72test::cell(*t, 0, 2), "n2.example") << "newest first";
  EXPECT_EQ(q72test::cell(*t, 1, 1), QString::fromUtf8("✖ ENGELLENDİ"));
  quiet("same three");

  // Makes 400 records in all, of which the table shows the newest 14: n399 in row 0 down to n386
  // in row 13, as 399 - 13 is 386.
  for (int i = 3; i < 400; ++i) s.record_event("n" + std::to_string(i) + ".example", false);
  redrawn("a full log");
  EXPECT_EQ(q72test::rows(*t), 14);
  EXPECT_EQ(q72test::cell(*t, 0, 2), "n399.example");
  EXPECT_EQ(q72test::cell(*t, 13, 2), "n386.example");
  quiet("same full log");

  // A record that looks the same as the newest (a second later) is still new.
  q72test::frozen_now() = q72test::real_now() + 5;
  // The table is already full and its top row already has this name, so neither the row count nor
  // the name tells the two states apart. The refresh has to notice the new record itself.
  s.record_event("n399.example", false);
  redrawn("same name again, a new record");
  EXPECT_EQ(q72test::rows(*t), 14);
  quiet("no change");

  // The clock stays frozen from here on, so the repeat that follows falls into the same second.
  s.record_event("blocked.example", true);
  redrawn("a new blocked record");
  s.record_event("blocked.example", true);  // a repeat within the second: counted, not logged
  quiet("the blocked counter moved, the log did not");
  writes.count = 0;
  w.refresh_ui(true);
  EXPECT_EQ(writes.count, 0) << "a forced refresh has nothing new to write either";

  s.reset_stats();
  EXPECT_EQ(q72test::rows(*t), 0) << "the reset's own notification emptied the table";
  // The notification has already brought the table up to date, so the refresh finds nothing left
  // to remove.
  quiet("after the reset");
  q72test::reset_engine_state(s);
}

TEST(LiveRefresh, ConsoleTextIsHandedOverOnlyWhenTheCommandLogChanged) {
  auto& s = window_service();
  q72test::reset_engine_state(s);
  auto window = q72test::quiet_window(s);
  MainWindow& w = *window;
  // The log and the shown text are both emptied, so whatever appears below comes from the commands
  // this test runs.
  s.clear_command_logs();
  w.console_page()->txt_console()->clear();
  int sets = 0;
  // Fires on every edit of the document, so handing over the same text once more would be counted
  // too.
  QObject::connect(w.console_page()->txt_console()->document(), &QTextDocument::contentsChange, [&] { ++sets; });

  w.switch_page(PageIndex::Dashboard);
  // "true" and "false" are the standard commands that do nothing but exit with 0 and 1, which the
  // console shows as [OK] and [ERR(1)].
  s.run_logged_command("Gizli Adım", {"true"});
  w.refresh_ui();
  EXPECT_TRUE(w.console_page()->txt_console()->toPlainText().isEmpty()) << "untouched while another page is shown";

  w.switch_page(PageIndex::Console);
  // Opening the page is enough to bring the text up to date; no refresh is called in between.
  EXPECT_EQ(w.console_page()->txt_console()->toPlainText(), u(q72::console_text(s.command_logs_snapshot())));
  EXPECT_TRUE(w.console_page()->txt_console()->toPlainText().contains("[Gizli Adım] [OK]"));
  // Set back to zero because the page switch itself has just written to the document.
  sets = 0;
  w.refresh_ui();
  w.refresh_ui();
  EXPECT_EQ(sets, 0);

  s.run_logged_command("Hatalı Adım", {"false"});
  // The text is there without a refresh, since the console is now the page in view. The newest
  // command comes first both in the snapshot, hence index 0, and in the text, hence startsWith.
  EXPECT_TRUE(w.console_page()->txt_console()->toPlainText().startsWith(u("[" + s.command_logs_snapshot()[0].formatted_time() +
                                                        "] [Hatalı Adım] [ERR(1)]")));
  QPushButton* clear = nullptr;
  // The button is found by its label. If none matches, the pointer stays null and the assertion
  // below stops the test.
  for (auto* b : w.console_page()->findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8("Günlüğü Temizle")) clear = b;
  }
  ASSERT_NE(clear, nullptr);
  clear->click();
  // The click itself edits the document, so counting starts again before the refresh that must
  // leave it alone.
  sets = 0;
  w.refresh_ui();
  EXPECT_EQ(sets, 0) << "an emptied log and an emptied console agree";
  w.switch_page(PageIndex::Dashboard);
}
