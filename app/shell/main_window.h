#pragma once
// The one main window: a fixed-width sidebar beside a stack of six pages, a
// tray icon, a once-a-second tick and the three signals through which other
// threads reach the window. Its methods are spread over the shell, dashboard,
// pages and settings folders; every field belongs to the GUI thread.
#include <chrono>
#include <cstddef>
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

#include "engine/core/action_result.h"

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
class QTableWidget;
class QTimer;
class QWidget;

namespace q72 {

class Q72AdBlockService;
class AsyncButtonWorker;
class SettingsPage;
class ShieldPowerButton;

// Positions in the page stack, fixed by the order the constructor adds them.
struct PageIndex {
  static constexpr int Dashboard = 0;
  static constexpr int Logs = 1;
  static constexpr int Rules = 2;
  static constexpr int Scanner = 3;
  static constexpr int Settings = 4;
  static constexpr int Console = 5;
  static constexpr int COUNT = 6;
};

// Held in the title so a second start on Windows finds this window by "Q72 Torvel".
inline constexpr const char* MAIN_WINDOW_TITLE = "Q72 Torvel — WireGuard ve DNS Güvenlik Torvelı";
inline constexpr int MAIN_WINDOW_WIDTH = 1200;
inline constexpr int MAIN_WINDOW_HEIGHT = 780;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 1080;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 700;
inline constexpr int REFRESH_INTERVAL_MS = 1000;
// How long the window waits for running action workers before it goes away.
inline constexpr std::chrono::milliseconds WORKER_WAIT_LIMIT{5000};

// What the dashboard's recent-queries table showed last; an absent value
// makes the next refresh redraw it.
struct RecentTableSig {
  std::size_t entry_count = 0;
  std::optional<std::string> newest_entry;
  long long blocked_queries = 0;
  bool operator==(const RecentTableSig&) const = default;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `service` is already built and its background servers run; the window
  // keeps it for its whole life. Not shown by the constructor.
  explicit MainWindow(Q72AdBlockService& service);
  // Waits, bounded, for action workers that still run (a running QThread must
  // never be destroyed); workers still running after the bound are let go.
  ~MainWindow() override;

  // True when no worker thread of the window runs any more; waits at most
  // `limit` in all.
  bool wait_for_workers(std::chrono::milliseconds limit);

  // ---- status refresh and tick (dashboard and live status) ----
  void refresh_ui(bool force = false);
  void _on_tick();

  // ---- page builders, each returns its page's top widget ----
  QFrame* _build_sidebar();
  QWidget* _build_dashboard_page();
  QWidget* _build_logs_page();
  QWidget* _build_rules_page();
  QWidget* _build_scanner_page();
  QWidget* _build_settings_page();
  QWidget* _build_console_page();

  // ---- navigation, visibility, tray, flows ----
  void _switch_page(int idx);
  // Moves a widget to another style-sheet class; touches it only when the
  // name really differs, since the refresh asks every second.
  static void _set_obj_name_if_changed(QWidget* widget, const QString& obj_name);
  void _refresh_wg_profile_label();
  void _refresh_scanner_table();
  void _show_window();
  void _quit_app();
  void _setup_tray();
  void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
  void _update_tray_state(const QString& color_hex, const QString& tooltip);

  // ---- background actions: each returns at once, the work runs on a worker ----
  void _run_async_button(const QString& title, std::function<ActionResult()> fn,
                         bool show_popup_on_success = false);
  void _toggle_protection();
  void _on_pause_clicked(int minutes);
  void _on_wireguard_clicked();
  void _on_killswitch_clicked();
  void _on_emergency_reset_clicked();

  // ---- quick self-test: its button stays disabled while the test runs ----
  void _run_quick_test();

  // ---- console ----
  void _clear_command_console();
  void _on_online_update_finished(bool ok, int count, const QString& msg);
  void _trigger_online_update();
  void _reload_rule_lists();

 signals:
  // Emitted by the service's change listener, from whichever thread changed
  // the engine's state; reaches refresh_ui on the GUI thread.
  void ui_update_signal();
  // Emitted by the show hook on the engine loop thread (a second start asked
  // the status endpoint); reaches _show_window on the GUI thread.
  void show_window_signal();
  // Emitted by the online rule update's worker.
  void online_update_done_signal(bool ok, int count, const QString& msg);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 public:
  // ---- state set by the constructor, in its order ----
  Q72AdBlockService& service;
  QString log_filter_mode = "ALL";
  std::vector<AsyncButtonWorker*> _active_workers;  // not owned: the window is their Qt parent
  int _tick_count = 0;
  std::map<QString, QIcon> _tray_icon_cache;
  QString _last_tray_color;
  QString _last_tray_tooltip;
  std::optional<RecentTableSig> _last_recent_sig;
  QIcon app_icon;

  QFrame* sidebar = nullptr;
  QStackedWidget* pages = nullptr;
  QWidget* page_dashboard = nullptr;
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
  // dashboard
  QFrame* hero_card = nullptr;
  ShieldPowerButton* power_btn = nullptr;
  QLabel* lbl_hero_status = nullptr;
  QLabel* lbl_hero_desc = nullptr;
  QPushButton* btn_toggle_text = nullptr;
  QPushButton* btn_wg_toggle = nullptr;
  QPushButton* btn_killswitch = nullptr;
  QPushButton* btn_self_test = nullptr;
  QPushButton* btn_resume_now = nullptr;
  QLabel* lbl_stat_blocked = nullptr;
  QLabel* lbl_stat_latency = nullptr;
  QLabel* lbl_stat_traffic = nullptr;
  QLabel* lbl_stat_rules = nullptr;
  QLabel* lbl_sub_blocked = nullptr;
  QLabel* lbl_sub_latency = nullptr;
  QLabel* lbl_sub_traffic = nullptr;
  QLabel* lbl_sub_rules = nullptr;
  QTableWidget* recent_table = nullptr;
  // logs
  QLineEdit* txt_log_search = nullptr;
  QTableWidget* logs_table = nullptr;
  // rules
  QLabel* lbl_rules_summary = nullptr;
  QPushButton* btn_update_online = nullptr;
  QLineEdit* txt_white_domain = nullptr;
  QLineEdit* txt_split_ip = nullptr;
  QLineEdit* txt_black_domain = nullptr;
  QListWidget* list_white = nullptr;
  QListWidget* list_split = nullptr;
  QListWidget* list_black = nullptr;
  // scanner
  QLabel* lbl_scanner_status = nullptr;
  QPushButton* btn_scan_now = nullptr;
  QTableWidget* scanner_table = nullptr;
  QLabel* lbl_selected_app_title = nullptr;
  QListWidget* list_app_endpoints = nullptr;
  QPushButton* btn_app_filter_logs = nullptr;
  QPushButton* btn_app_split_ip = nullptr;
  QPushButton* btn_app_kill = nullptr;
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
  struct CallbackGate;
  // Shared with the callables given to the service, so that a notification
  // arriving after the window is gone finds no window instead of a dangling one.
  std::shared_ptr<CallbackGate> _gate;
};

}  // namespace q72
