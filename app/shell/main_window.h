#pragma once
// The one main window: a fixed-width sidebar beside a stack of six pages, a
// tray icon, a once-a-second tick and the three signals through which other
// threads reach the window. Its methods are spread over the shell, dashboard,
// pages and settings folders; every field belongs to the GUI thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

#include "app/shell/app_entry.h"
#include "app/widgets/page_index.h"
#include "app/widgets/slot_guard.h"
#include "engine/core/action_result.h"
#include "engine/core/constants.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QCloseEvent;
class QMenu;
class QShowEvent;
class QStackedWidget;
class QTimer;
class QWidget;

namespace q72 {

class EngineApi;
class AsyncButtonWorker;
class DashboardPage;
class LogsPage;
class RulesPage;
class ScannerPage;
class SettingsPage;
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
  // The engine behind `engine` is already built and its background servers
  // run; the window keeps it for its whole life. Not shown by the constructor.
  explicit MainWindow(EngineApi& engine);
  // Waits, bounded, for action workers that still run (a running QThread must
  // never be destroyed); workers still running after the bound are let go.
  ~MainWindow() override;

  // True when no worker thread of the window runs any more; waits at most
  // `limit` in all.
  bool wait_for_workers(std::chrono::milliseconds limit);

  // ---- status refresh and tick (dashboard and live status) ----
  // Brings every status display up to date from copies of the engine's
  // state. Unless forced, a hidden or minimized window updates only the
  // tray. Never throws: a failure is reported and the next call starts afresh.
  void refresh_ui(bool force = false);
  // Once a second: traffic sample, DNS guard check, the live-connection poll
  // while the scanner page is watched, then the refresh. Never throws.
  void on_tick();
  // Zeroes the engine's counters and query log, then refreshes. Never throws.
  void reset_all_stats();

  // ---- page builders, each returns its page's top widget ----
  QFrame* build_sidebar();
  DashboardPage* build_dashboard_page();
  QWidget* build_logs_page();
  QWidget* build_rules_page();
  QWidget* build_scanner_page();
  QWidget* build_settings_page();
  QWidget* build_console_page();

  // ---- navigation, visibility, tray, flows ----
  void switch_page(int idx);
  // Moves a widget to another style-sheet class; touches it only when the
  // name really differs, since the refresh asks every second.
  static void set_obj_name_if_changed(QWidget* widget, const QString& obj_name);
  void refresh_wg_profile_label();
  void show_window();
  void quit_app();
  void setup_tray();
  void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
  void update_tray_state(const QString& color_hex, const QString& tooltip);

  // ---- background actions: each returns at once, the work runs on a worker ----
  void run_async_button(const QString& title, std::function<ActionResult()> fn,
                         bool show_popup_on_success = false);
  void toggle_protection();
  void on_pause_clicked(int minutes);
  void on_wireguard_clicked();
  void on_killswitch_clicked();
  void on_emergency_reset_clicked();

  // ---- quick self-test: its button stays disabled while the test runs ----
  void run_quick_test();

  // ---- console ----
  void clear_command_console();
  void on_online_update_finished(bool ok, int count, const QString& msg);
  void trigger_online_update();

  // ---- logs, rules and scanner pages (app/pages/) ----
  LogsPage* logs_page() const;
  RulesPage* rules_page() const;
  ScannerPage* scanner_page() const;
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

 public:
  // ---- state set by the constructor, in its order ----
  EngineApi& engine;
  std::vector<AsyncButtonWorker*> active_workers;  // not owned: the window is their Qt parent
  int tick_count = 0;
  std::map<QString, QIcon> tray_icon_cache;
  QString last_tray_color;
  QString last_tray_tooltip;
  QIcon app_icon;

  QFrame* sidebar = nullptr;
  QStackedWidget* pages = nullptr;
  DashboardPage* page_dashboard = nullptr;
  QWidget* page_logs = nullptr;
  QWidget* page_rules = nullptr;
  QWidget* page_scanner = nullptr;
  QWidget* page_settings = nullptr;
  QWidget* page_console = nullptr;
  QTimer* refresh_timer = nullptr;

  // ---- set by the builders the constructor calls ----
  // sidebar
  std::vector<QPushButton*> nav_buttons;
  QLabel* lbl_side_status = nullptr;
  QLabel* lbl_side_rules = nullptr;
  // settings: the page owns its controls
  SettingsPage* settings_page = nullptr;
  // console
  QPlainTextEdit* txt_console = nullptr;
  // tray
  QSystemTrayIcon* tray = nullptr;
  QAction* act_tray_toggle = nullptr;
  std::unique_ptr<QMenu> tray_menu;  // no Qt parent; lives as long as the tray icon

  // Whether a close may hide the window to the tray: by default what the tray
  // icon reports. Replaceable, since a test platform may have no tray at all.
  std::function<bool()> tray_visible;
  // What quitting runs before the event loop ends: by default the service's
  // clean-up. Replaceable so a test can watch it run.
  std::function<void()> quit_cleanup;

 private:
  // The stages of refresh_ui, which reports what they throw.
  void refresh_stages(bool force);
  // Each second-by-second path reports a failure when it first shows, not
  // on every repeat.
  RepeatQuietReporter refresh_failures;
  RepeatQuietReporter profile_line_failures;
  RepeatQuietReporter tick_failures;
  RepeatQuietReporter reset_failures;

  struct CallbackGate;
  // Shared with the callables given to the service, so that a notification
  // arriving after the window is gone finds no window instead of a dangling one.
  std::shared_ptr<CallbackGate> gate_;
  std::uint64_t change_listener_ = 0;
};

}  // namespace q72
