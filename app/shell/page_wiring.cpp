// How the window composes the logs, rules, scanner and settings pages: it
// builds them, hands them the engine's data and carries their requests to
// one another.
#include <algorithm>

#include <QStackedWidget>
#include <QThread>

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
  auto* page = new LogsPage(engine);
  connect(page, &LogsPage::refill_requested, this, [this] { refresh_logs_table(engine.logs_snapshot()); });
  connect(page, &LogsPage::user_lists_changed, this, [this] { reload_rule_lists(); });
  return page;
}

QWidget* MainWindow::build_rules_page() {
  auto* page = new RulesPage(engine);
  connect(page, &RulesPage::online_update_requested, this,
          [this] { run_guarded("online rule update", [&] { trigger_online_update(); }); });
  connect(page, &RulesPage::filter_lists_changed, this,
          [this] { run_guarded("refresh after a list edit", [&] { refresh_ui(); }); });
  return page;
}

QWidget* MainWindow::build_scanner_page() {
  auto* page = new ScannerPage(engine);
  connect(page, &ScannerPage::program_logs_requested, this, [this](const QString& name) {
    run_guarded("program log view", [&] {
      logs_page()->show_program(name);
      switch_page(PageIndex::Logs);
    });
  });
  connect(page, &ScannerPage::split_list_changed, this, [this] { reload_rule_lists(); });
  return page;
}

LogsPage* MainWindow::logs_page() const { return static_cast<LogsPage*>(page_logs); }
RulesPage* MainWindow::rules_page() const { return static_cast<RulesPage*>(page_rules); }
ScannerPage* MainWindow::scanner_page() const { return static_cast<ScannerPage*>(page_scanner); }

void MainWindow::refresh_logs_table(const std::vector<TrafficLogEntry>& log) {
  if (!page_logs) return;
  run_guarded("logs table refill", [&] { logs_page()->show_log(log); });
}

void MainWindow::refresh_scanner_table() {
  if (!page_scanner) return;
  run_guarded("scanner table refill", [&] { scanner_page()->refresh_scanner_table(); });
}

bool MainWindow::scan_in_progress() const { return page_scanner && scanner_page()->scan_in_progress(); }

void MainWindow::reload_rule_lists() {
  if (!page_rules) return;
  run_guarded("rule list reload", [&] { rules_page()->reload_rule_lists(); });
}

QWidget* MainWindow::build_settings_page() {
  settings_page = new SettingsPage(engine);
  connect(settings_page, &SettingsPage::action_requested, this,
          [this](const QString& title, const EngineAction& action, bool popup_on_success) {
            run_async_button(title, action, popup_on_success);
          });
  connect(settings_page, &SettingsPage::worker_requested, this,
          [this](const QString& title, const EngineAction& action, const WorkerDone& done) {
            // The window owns the worker, so its destructor waits for the
            // thread; once the thread has ended the worker goes (deleting it
            // earlier would abort).
            auto* worker = new AsyncButtonWorker(title, action, this);
            connect(worker, &AsyncButtonWorker::finished_signal, settings_page,
                    [this, worker, done](const QString& act_title, bool ok, const QString& msg) {
                      auto it = std::find(active_workers.begin(), active_workers.end(), worker);
                      if (it != active_workers.end()) active_workers.erase(it);
                      done(act_title, ok, msg);
                    });
            connect(worker, &QThread::finished, worker, &QObject::deleteLater);
            active_workers.push_back(worker);
            worker->start();
          });
  connect(settings_page, &SettingsPage::refresh_requested, this, [this] { refresh_ui(true); });
  connect(settings_page, &SettingsPage::rule_lists_changed, this, [this] { reload_rule_lists(); });
  connect(settings_page, &SettingsPage::reset_stats_requested, this, [this] { reset_all_stats(); });
  connect(settings_page, &SettingsPage::emergency_reset_requested, this, [this] { on_emergency_reset_clicked(); });
  return settings_page;
}

void MainWindow::refresh_wg_profile_label() {
  if (settings_page) settings_page->refresh_wg_profile_label();
}

}  // namespace q72
