#pragma once
// Page 0 of the window: the status card with the power button, the action
// buttons and the pause strip, four stat cards and the newest queries. The
// page only shows what the window hands it and reports what the user asks
// for through its signals; it never talks to the engine.
#include <string>
#include <vector>

#include <QWidget>

#include "app/dashboard/status_texts.h"
#include "engine/core/constants.h"

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QTableView;

namespace q72 {

class QueryLogModel;
class ShieldPowerButton;

// The recent-queries table shows this many of the newest records.
inline constexpr int RECENT_ROWS = 14;

// What the page shows before the first refresh.
struct DashboardStartValues {
  std::string description;  // build_description_text
  double dns_latency_ms = 0;
  long long rules_count = 0;
  int mtu = 0;
};

class DashboardPage : public QWidget {
  Q_OBJECT

 public:
  explicit DashboardPage(const DashboardStartValues& start, QWidget* parent = nullptr);

  // ---- what the refresh hands the page ----
  // Power button, card class, headline, toggle text, resume button.
  void show_protection(const ProtectionLook& look);
  void show_description(const std::string& text);
  void show_tunnel_buttons(const ButtonLook& wireguard, const ButtonLook& killswitch);
  void show_counters(const CounterTexts& texts);
  // Shows the newest entries of `log` (newest first); rows change only where
  // the log did.
  void show_recent(const std::vector<TrafficLogEntry>& log);
  // While the test runs its button is disabled, so no second one starts.
  void set_self_test_running(bool running);

  // ---- the widgets, for the window's tests ----
  QFrame* hero_card() const { return hero_card_; }
  ShieldPowerButton* power_btn() const { return power_btn_; }
  QLabel* lbl_hero_status() const { return lbl_hero_status_; }
  QLabel* lbl_hero_desc() const { return lbl_hero_desc_; }
  QPushButton* btn_toggle_text() const { return btn_toggle_text_; }
  QPushButton* btn_wg_toggle() const { return btn_wg_toggle_; }
  QPushButton* btn_killswitch() const { return btn_killswitch_; }
  QPushButton* btn_self_test() const { return btn_self_test_; }
  QPushButton* btn_resume_now() const { return btn_resume_now_; }
  const std::vector<QPushButton*>& pause_buttons() const { return pause_buttons_; }
  QLabel* lbl_stat_blocked() const { return lbl_stat_blocked_; }
  QLabel* lbl_sub_blocked() const { return lbl_sub_blocked_; }
  QLabel* lbl_stat_latency() const { return lbl_stat_latency_; }
  QLabel* lbl_sub_latency() const { return lbl_sub_latency_; }
  QLabel* lbl_stat_traffic() const { return lbl_stat_traffic_; }
  QLabel* lbl_sub_traffic() const { return lbl_sub_traffic_; }
  QLabel* lbl_stat_rules() const { return lbl_stat_rules_; }
  QLabel* lbl_sub_rules() const { return lbl_sub_rules_; }
  QPushButton* btn_app_scan() const { return btn_app_scan_; }
  QPushButton* btn_all_logs() const { return btn_all_logs_; }
  QTableView* recent_table() const { return recent_table_; }

 signals:
  void toggle_protection_requested();
  void wireguard_requested();
  void killswitch_requested();
  void self_test_requested();
  // 0 resumes at once.
  void pause_requested(int minutes);
  void page_requested(int index);

 private:
  QFrame* build_hero_card(const DashboardStartValues& start);
  QFrame* build_pause_panel();
  QGridLayout* build_stat_cards(const DashboardStartValues& start);
  QFrame* build_recent_card();
  // One stat card in `grid` at (row, col); the value label and the sub label.
  std::pair<QLabel*, QLabel*> create_stat_card(QGridLayout* grid, int row, int col, const QString& title,
                                               const QString& initial_val, const QString& sub_text,
                                               const QString& accent_hex);

  QFrame* hero_card_ = nullptr;
  ShieldPowerButton* power_btn_ = nullptr;
  QLabel* lbl_hero_status_ = nullptr;
  QLabel* lbl_hero_desc_ = nullptr;
  QPushButton* btn_toggle_text_ = nullptr;
  QPushButton* btn_wg_toggle_ = nullptr;
  QPushButton* btn_killswitch_ = nullptr;
  QPushButton* btn_self_test_ = nullptr;
  QPushButton* btn_resume_now_ = nullptr;
  std::vector<QPushButton*> pause_buttons_;
  QLabel* lbl_stat_blocked_ = nullptr;
  QLabel* lbl_sub_blocked_ = nullptr;
  QLabel* lbl_stat_latency_ = nullptr;
  QLabel* lbl_sub_latency_ = nullptr;
  QLabel* lbl_stat_traffic_ = nullptr;
  QLabel* lbl_sub_traffic_ = nullptr;
  QLabel* lbl_stat_rules_ = nullptr;
  QLabel* lbl_sub_rules_ = nullptr;
  QPushButton* btn_app_scan_ = nullptr;
  QPushButton* btn_all_logs_ = nullptr;
  QueryLogModel* recent_model_ = nullptr;
  QTableView* recent_table_ = nullptr;
};

}  // namespace q72
