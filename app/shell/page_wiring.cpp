// How the window composes the logs, rules, scanner, settings and console
// pages: it
// builds them, hands them the engine's data and carries their requests to
// one another.
#include <algorithm>

#include <QStackedWidget>
#include <QThread>

#include "app/pages/console_page.h"
#include "app/pages/logs_page.h"
#include "app/pages/rules_page.h"
#include "app/pages/scanner_page.h"
#include "app/settings/settings_page.h"
#include "app/shell/async_button_worker.h"
#include "app/shell/main_window.h"
#include "app/widgets/slot_guard.h"
#include "engine/service/engine_api.h"

namespace q72 {

QWidget* MainWindow::build_logs_page() {
  // The page starts without a parent; the constructor's addWidget hands it to the stack, which
  // then owns it. `logs_` is only a borrowed pointer.
  auto* page = logs_ = new LogsPage(engine_);
  // The page gets a fresh snapshot at once instead of waiting for the next tick to bring one.
  connect(page, &LogsPage::refill_requested, this, [this] { refresh_logs_table(engine_.logs_snapshot()); });
  connect(page, &LogsPage::user_lists_changed, this, [this] { reload_rule_lists(); });
  return page;
}

QWidget* MainWindow::build_rules_page() {
  auto* page = rules_ = new RulesPage(engine_);
  connect(page, &RulesPage::online_update_requested, this,
          [this] { run_guarded("online rule update", [&] { trigger_online_update(); }); });
  connect(page, &RulesPage::filter_lists_changed, this,
          [this] { run_guarded("refresh after a list edit", [&] { refresh_ui(); }); });
  return page;
}

QWidget* MainWindow::build_scanner_page() {
  auto* page = scanner_ = new ScannerPage(engine_);
  // The filter is set before the page switch because switch_page ends in refresh_ui, which refills
  // the logs table once that page is current. `logs_` is set by then: page_table() lists the logs
  // page ahead of this one, and the constructor builds in that order.
  connect(page, &ScannerPage::program_logs_requested, this, [this](const QString& name) {
    run_guarded("program log view", [&] {
      logs_->show_program(name);
      switch_page(PageIndex::Logs);
    });
  });
  connect(page, &ScannerPage::split_list_changed, this, [this] { reload_rule_lists(); });
  return page;
}

// `log` is borrowed for this call only; refresh_stages passes the same copy it has just given the
// dashboard's recent table.
void MainWindow::refresh_logs_table(const std::vector<TrafficLogEntry>& log) {
  if (!logs_) return;
  run_guarded("logs table refill", [&] { logs_->show_log(log); });
}

void MainWindow::refresh_scanner_table() {
  if (!scanner_) return;
  run_guarded("scanner table refill", [&] { scanner_->refresh_scanner_table(); });
}

bool MainWindow::scan_in_progress() const { return scanner_ && scanner_->scan_in_progress(); }

// Edits on the logs, scanner and settings pages all end here, as does a finished online update, so
// the rules page follows changes made elsewhere.
void MainWindow::reload_rule_lists() {
  if (!rules_) return;
  run_guarded("rule list reload", [&] { rules_->reload_rule_lists(); });
}

QWidget* MainWindow::build_console_page() { return console_ = new ConsolePage(engine_); }

QWidget* MainWindow::build_settings_page() {
  settings_ = new SettingsPage(engine_);
  connect(settings_, &SettingsPage::action_requested, this,
          [this](const QString& title, const EngineAction& action, bool popup_on_success) {
            run_async_button(title, action, popup_on_success);
          });
  connect(settings_, &SettingsPage::worker_requested, this,
          [this](const QString& title, const EngineAction& action, const WorkerDone& done) {
            // The window owns the worker, so its destructor waits for the
            // thread; once the thread has ended the worker goes (deleting it
            // earlier would abort).
            auto* worker = new AsyncButtonWorker(title, action, this);
            // With `settings_` as the receiver, the handler runs on the GUI thread although the
            // worker's thread emits. `done` is captured by value because the signal's reference
            // ends with this slot.
            connect(worker, &AsyncButtonWorker::finished_signal, settings_,
                    [this, worker, done](const QString& act_title, bool ok, const QString& msg) {
                      // Unlisted first, so running_actions() no longer names this worker while
                      // `done` runs.
                      unlist_worker(worker);
                      done(act_title, ok, msg);
                    });
            connect(worker, &QThread::finished, worker, &QObject::deleteLater);
            list_worker(worker);
            worker->start();
          });
  // Forced, so the tunnel profile line is read again now rather than on the next fifth tick.
  connect(settings_, &SettingsPage::refresh_requested, this, [this] { refresh_ui(true); });
  connect(settings_, &SettingsPage::rule_lists_changed, this, [this] { reload_rule_lists(); });
  connect(settings_, &SettingsPage::reset_stats_requested, this, [this] { reset_all_stats(); });
  connect(settings_, &SettingsPage::emergency_reset_requested, this,
          [this] { on_emergency_reset_clicked(ResetEntry::Settings); });
  return settings_;
}

// Not wrapped in run_guarded: a failure must reach refresh_stages, whose own reporter names it
// once instead of on every repeat.
void MainWindow::refresh_wg_profile_label() {
  if (settings_) settings_->refresh_wg_profile_label();
}

}  // namespace q72
