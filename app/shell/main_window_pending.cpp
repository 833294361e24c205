// Stand-ins for the window's parts that are built in their own files: each
// one leaves this file when its real version arrives. They keep the frame
// usable meanwhile: every page is an empty frame that carries its index.
#include <QFrame>
#include <QStackedWidget>
#include <QVariant>

#include "app/shell/main_window.h"

namespace q72 {

namespace {

QFrame* pending_page(int index) {
  auto* page = new QFrame();
  page->setProperty("page_index", index);
  return page;
}

}  // namespace

QWidget* MainWindow::_build_dashboard_page() { return pending_page(PageIndex::Dashboard); }
QWidget* MainWindow::_build_logs_page() { return pending_page(PageIndex::Logs); }
QWidget* MainWindow::_build_rules_page() { return pending_page(PageIndex::Rules); }
QWidget* MainWindow::_build_scanner_page() { return pending_page(PageIndex::Scanner); }

void MainWindow::_refresh_scanner_table() {}
void MainWindow::refresh_ui(bool) {}
void MainWindow::_on_tick() {}
void MainWindow::_reload_rule_lists() {}

}  // namespace q72
