// How the window composes the logs, rules and scanner pages: it builds them,
// hands them the engine's data and carries their requests to one another.
#include <QStackedWidget>

#include "app/pages/logs_page.h"
#include "app/pages/rules_page.h"
#include "app/pages/scanner_page.h"
#include "app/shell/main_window.h"
#include "app/shell/slot_guard.h"
#include "engine/service/service.h"

namespace q72 {

// The log snapshot is taken anew for each refill request, so a changed search or mode is applied
// to the entries as they stand at that moment.
QWidget* MainWindow::build_logs_page() {
  auto* page = new LogsPage(service);
  connect(page, &LogsPage::refill_requested, this, [this] { refresh_logs_table(service.logs_snapshot()); });
  // No guard is needed around this call, because reload_rule_lists runs its work under its own.
  connect(page, &LogsPage::user_lists_changed, this, [this] { reload_rule_lists(); });
  return page;
}

QWidget* MainWindow::build_rules_page() {
  auto* page = new RulesPage(service);
  connect(page, &RulesPage::online_update_requested, this,
          [this] { run_guarded("online rule update", [&] { trigger_online_update(); }); });
  // The page emits this after redrawing its own lists, so the handler does not reload them again.
  connect(page, &RulesPage::filter_lists_changed, this,
          [this] { run_guarded("refresh after a list edit", [&] { refresh_ui(); }); });
  return page;
}

QWidget* MainWindow::build_scanner_page() {
  auto* page = new ScannerPage(service);
  connect(page, &ScannerPage::program_logs_requested, this, [this](const QString& name) {
    run_guarded("program log view", [&] {
      // The program's name is set before the switch, so the logs page is already narrowed when it
      // comes to the front. The logs page must exist by the time this signal can arrive.
      logs_page()->show_program(name);
      switch_page(PageIndex::Logs);
    });
  });
  connect(page, &ScannerPage::split_list_changed, this, [this] { reload_rule_lists(); });
  return page;
}

// These casts are unchecked: each pointer must hold the page made by the matching build function.
// A null pointer stays null.
LogsPage* MainWindow::logs_page() const { return static_cast<LogsPage*>(page_logs); }
RulesPage* MainWindow::rules_page() const { return static_cast<RulesPage*>(page_rules); }
ScannerPage* MainWindow::scanner_page() const { return static_cast<ScannerPage*>(page_scanner); }

void MainWindow::refresh_logs_table(const std::vector<TrafficLogEntry>& log) {
  // A refresh that arrives before the page is built is dropped.
  if (!page_logs) return;
  run_guarded("logs table refill", [&] { logs_page()->show_log(log); });
}

void MainWindow::refresh_scanner_table() {
  if (!page_scanner) return;
  run_guarded("scanner table refill", [&] { scanner_page()->refresh_scanner_table(); });
}

// Before the scanner page exists the answer is false.
bool MainWindow::scan_in_progress() const { return page_scanner && scanner_page()->scan_in_progress(); }

void MainWindow::reload_rule_lists() {
  if (!page_rules) return;
  run_guarded("rule list reload", [&] { rules_page()->reload_rule_lists(); });
}

}  // namespace q72
