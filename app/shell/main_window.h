#pragma once
// The one main window: a fixed-width sidebar beside a stack of six pages, a
// tray icon, a once-a-second tick and the three signals through which other
// threads reach the window. It composes the pages, which own their widgets;
// its methods live in app/shell and every field belongs to the GUI thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <QString>

#include "app/shell/app_entry.h"
#include "app/widgets/page_index.h"
#include "app/widgets/slot_guard.h"
#include "engine/core/action_result.h"
#include "engine/core/constants.h"

class QCloseEvent;
class QShowEvent;
class QStackedWidget;
class QTimer;
class QWidget;

namespace q72 {

class EngineApi;
class AsyncButtonWorker;
class ConsolePage;
class DashboardPage;
class LogsPage;
class RulesPage;
class ScannerPage;
class SettingsPage;
class Sidebar;
class Tray;
struct TrafficLogEntry;

// The application's display name itself: X11 and Windows add that name to
// every window title that does not already end with it, which made this one
// read "… Güvenlik Torvelı — Q72 Torvel — WireGuard ve DNS Torvelı". Held in
// the title so a second start on Windows finds this window by "Q72 Torvel".
inline constexpr const char* MAIN_WINDOW_TITLE = APP_DISPLAY_NAME;
inline constexpr int MAIN_WINDOW_WIDTH = 1200;
inline constexpr int MAIN_WINDOW_HEIGHT = 780;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 1080;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 700;
inline constexpr int REFRESH_INTERVAL_MS = 1000;
// How long the window waits for running action workers before it goes away.
inline constexpr std::chrono::milliseconds WORKER_WAIT_LIMIT{5000};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // What a test may put in place of the window's own ways out; an empty
  // callable keeps the window's own.
  struct Options {
    // Whether a close may hide the window to the tray: by default what the
    // tray icon reports (a test platform may have no tray at all).
    std::function<bool()> tray_visible;
    // What quitting runs before the event loop ends: by default the engine's
    // clean-up.
    std::function<void()> quit_cleanup;
  };

  // The engine behind `engine` is already built and its background servers
  // run; the window keeps it for its whole life. Not shown by the constructor.
  explicit MainWindow(EngineApi& engine, Options options = {});
  // Waits, bounded, for action workers that still run (a running QThread must
  // never be destroyed); workers still running after the bound are let go.
  ~MainWindow() override;

  // True when no worker thread of the window runs any more; waits at most
  // `limit` in all.
  bool wait_for_workers(std::chrono::milliseconds limit);

  // Brings every status display up to date from copies of the engine's
  // state. Unless forced, a hidden or minimized window updates only the
  // tray. Never throws: a failure is reported and the next call starts afresh.
  void refresh_ui(bool force = false);
  // Once a second: traffic sample, DNS guard check, the live-connection poll
  // while the scanner page is watched, then the refresh. Never throws.
  void on_tick();
  // Shows the page at `idx` (a PageIndex) and marks its sidebar button; an
  // unknown index keeps the page and marks none.
  void switch_page(int idx);
  // Runs `fn` on an action worker; its result refreshes the window and a
  // failure (a success too when `show_popup_on_success`) is reported in a box.
  // `on_end`, when given, runs on the GUI thread as the result arrives,
  // before the refresh and any box.
  void run_async_button(const QString& title, std::function<ActionResult()> fn,
                         bool show_popup_on_success = false, std::function<void()> on_end = {});

  // ---- the parts, for the window's tests ----
  DashboardPage* dashboard_page() const { return dashboard_; }
  LogsPage* logs_page() const { return logs_; }
  RulesPage* rules_page() const { return rules_; }
  ScannerPage* scanner_page() const { return scanner_; }
  SettingsPage* settings_page() const { return settings_; }
  ConsolePage* console_page() const { return console_; }
  Sidebar* sidebar() const { return sidebar_; }
  Tray* tray() const { return tray_; }
  // The stack's current page, a PageIndex.
  int current_page() const;
  // Ticks since the window was built.
  int tick_count() const { return tick_count_; }
  // The titles of the action workers still running, oldest first.
  std::vector<QString> running_actions() const;

 signals:
  // Emitted by the service's change listener, from whichever thread changed
  // the engine's state; reaches refresh_ui on the GUI thread.
  void ui_update_signal();
  // Emitted by the show hook on the engine loop thread (a second start asked
  // the status endpoint); reaches show_window on the GUI thread.
  void show_window_signal();
  // Emitted by the online rule update's worker.
  void online_update_done_signal(bool ok, int count, const QString& msg);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // One page of the stack: its position, its sidebar text, how it is built
  // and what its showing does beyond the refresh. The sidebar, the stack and
  // switch_page all read the one table page_table() returns.
  struct PageSlot {
    int index;
    const char* nav_text;
    std::function<QWidget*()> build;
    std::function<void()> on_shown;
  };
  std::vector<PageSlot> page_table();

  // ---- page builders (each sets its page's pointer) ----
  QWidget* build_dashboard_page();
  QWidget* build_logs_page();
  QWidget* build_rules_page();
  QWidget* build_scanner_page();
  QWidget* build_settings_page();
  QWidget* build_console_page();
  void setup_tray();

  // ---- what the pages, the sidebar and the tray ask for ----
  void reset_all_stats();
  void show_window();
  void quit_app();
  void refresh_wg_profile_label();
  void toggle_protection();
  void on_pause_clicked(int minutes);
  void on_wireguard_clicked();
  void on_killswitch_clicked();
  // Where a network reset was asked for: its button shows that it runs.
  enum class ResetEntry { Sidebar, Tray, Settings };
  // Does nothing while a reset runs; every entry point stays disabled until
  // it ends.
  void on_emergency_reset_clicked(ResetEntry from);
  void show_reset_running(bool running, ResetEntry from);
  // Its button stays disabled while the test runs.
  void run_quick_test();
  void trigger_online_update();
  void on_online_update_finished(bool ok, int count, const QString& msg);
  // The live refresh hands its copy of the query log (newest first) here
  // while the logs page is shown; the page applies its search and mode.
  void refresh_logs_table(const std::vector<TrafficLogEntry>& log);
  // Scans the programs with connections and refills the scanner table.
  void refresh_scanner_table();
  // True while the scanner page's manual rescan runs; the tick leaves its
  // own live-connection poll out meanwhile.
  bool scan_in_progress() const;
  // Redraws the rules page's lists and rule count from the settings.
  void reload_rule_lists();
  // Lists a started worker until its end is handled.
  void list_worker(AsyncButtonWorker* worker);
  void unlist_worker(AsyncButtonWorker* worker);

  // The stages of refresh_ui, which reports what they throw.
  void refresh_stages(bool force);

  // ---- state set by the constructor, in its order ----
  EngineApi& engine_;
  Options options_;
  std::vector<AsyncButtonWorker*> active_workers_;  // not owned: the window is their Qt parent
  int tick_count_ = 0;
  bool reset_running_ = false;
  QIcon app_icon_;
  std::vector<PageSlot> pages_;
  Sidebar* sidebar_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  DashboardPage* dashboard_ = nullptr;
  LogsPage* logs_ = nullptr;
  RulesPage* rules_ = nullptr;
  ScannerPage* scanner_ = nullptr;
  SettingsPage* settings_ = nullptr;
  ConsolePage* console_ = nullptr;
  Tray* tray_ = nullptr;
  QTimer* refresh_timer_ = nullptr;

  // Each second-by-second path reports a failure when it first shows, not
  // on every repeat.
  RepeatQuietReporter refresh_failures_;
  RepeatQuietReporter profile_line_failures_;
  RepeatQuietReporter tick_failures_;
  RepeatQuietReporter reset_failures_;

  struct CallbackGate;
  // Shared with the callables given to the service, so that a notification
  // arriving after the window is gone finds no window instead of a dangling one.
  std::shared_ptr<CallbackGate> gate_;
  std::uint64_t change_listener_ = 0;
};

}  // namespace q72
