#pragma once
// Page 4 of the window: the tunnel profile (its status line, WARP
// provisioning and import of an own .conf), the tunnel MTU, the encrypted DNS
// profile, the adult filter and keep-in-tray options, and the two resets.
// The page builds and owns its widgets and talks to the engine through its
// interface; what belongs to the window (action workers, the status refresh,
// the other pages) it asks for with signals. The window composes it and
// calls refresh_wg_profile_label() when the page is shown or the status
// refreshes.
// Everything here runs on the GUI thread; the blocking engine calls run on
// action workers.
#include <functional>

#include <QScrollArea>
#include <QString>

#include "engine/service/engine_api.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace q72 {

// A blocking engine call a worker runs, and what its end hands back on the
// GUI thread: the action's title, whether it succeeded and its text.
using EngineAction = std::function<ActionResult()>;
using WorkerDone = std::function<void(const QString& title, bool ok, const QString& msg)>;

// The MTU choices, in the combo's order: item data and text.
struct MtuChoice {
  int mtu;
  const char* text;
};
extern const MtuChoice MTU_CHOICES[3];

// Index into MTU_CHOICES for the stored MTU as setting::MTU_VALUE reads it
// (missing or not a whole number: 1420); an MTU no choice carries selects
// the first one.
int mtu_choice_index(long long mtu);

class SettingsPage : public QScrollArea {
  Q_OBJECT

 public:
  // Reads the stored choices once and gives every control its start value
  // before connecting it, so building the page saves nothing and starts nothing.
  explicit SettingsPage(EngineApi& engine, QWidget* parent = nullptr);

  // The status line from the stored tunnel profile, read afresh.
  void refresh_wg_profile_label();

  // ---- handlers, as the controls call them ----
  // Stores and saves the chosen profile, then applies it on a worker.
  void on_dns_profile_changed();
  // Applies the chosen MTU with the stored profile on a worker.
  void on_apply_mtu_dns();
  // Stores both options; a changed adult filter rebuilds the rules at once.
  void on_options_changed();
  void on_provision_warp_clicked();
  void on_import_wg_clicked();
  void on_reset_stats_clicked();
  // While a network reset runs its button is disabled; it shows the busy
  // text when it started the reset.
  void show_reset_running(bool running, bool started_here);

  // The file the import reads; by default the file dialog. Replaceable so a
  // test can answer for the user. An empty text means cancelled.
  std::function<QString()> choose_profile_file;

  // ---- the controls ----
  QLabel* lbl_wg_profile_status() const { return lbl_wg_profile_status_; }
  QPushButton* btn_warp_gen() const { return btn_warp_gen_; }
  QPushButton* btn_wg_import() const { return btn_wg_import_; }
  QComboBox* cmb_mtu() const { return cmb_mtu_; }
  QPushButton* btn_apply_mtu() const { return btn_apply_mtu_; }
  QComboBox* cmb_dns() const { return cmb_dns_; }
  QCheckBox* chk_adult_block() const { return chk_adult_block_; }
  QCheckBox* chk_tray() const { return chk_tray_; }
  QPushButton* btn_reset() const { return btn_reset_; }
  QPushButton* btn_em_set() const { return btn_em_set_; }

 signals:
  // Run `action` on one of the window's action workers, its result reported
  // in the window's boxes (a success too when `popup_on_success`).
  void action_requested(const QString& title, q72::EngineAction action, bool popup_on_success);
  // Run `action` on one of the window's action workers and hand its end to
  // `done`, which reports it itself.
  void worker_requested(const QString& title, q72::EngineAction action, q72::WorkerDone done);
  // Every status display is to be redrawn now.
  void refresh_requested();
  // The filter's rules changed: the rules page redraws its lists and count.
  void rule_lists_changed();
  void reset_stats_requested();
  void emergency_reset_requested();

 private:
  QWidget* build_wg_card();
  QWidget* build_mtu_card();
  QWidget* build_dns_card();
  QWidget* build_options_card();
  void warp_done(const QString& act_title, bool ok, const QString& msg);
  void show_box(bool ok, const QString& title, const QString& text);

  EngineApi& engine_;
  const SettingsChoices choices_;  // as stored when the page was built
  QLabel* lbl_wg_profile_status_ = nullptr;
  QPushButton* btn_warp_gen_ = nullptr;
  QPushButton* btn_wg_import_ = nullptr;
  QComboBox* cmb_mtu_ = nullptr;
  QPushButton* btn_apply_mtu_ = nullptr;
  QComboBox* cmb_dns_ = nullptr;
  QCheckBox* chk_adult_block_ = nullptr;
  QCheckBox* chk_tray_ = nullptr;
  QPushButton* btn_reset_ = nullptr;
  QPushButton* btn_em_set_ = nullptr;
};

}  // namespace q72
