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

QFrame* MainWindow::_build_sidebar() {
  auto* frame = new QFrame();
  frame->setObjectName("Sidebar");
  frame->setFixedWidth(260);
  return frame;
}

QWidget* MainWindow::_build_dashboard_page() { return pending_page(PageIndex::Dashboard); }
QWidget* MainWindow::_build_logs_page() { return pending_page(PageIndex::Logs); }
QWidget* MainWindow::_build_rules_page() { return pending_page(PageIndex::Rules); }
QWidget* MainWindow::_build_scanner_page() { return pending_page(PageIndex::Scanner); }
QWidget* MainWindow::_build_settings_page() { return pending_page(PageIndex::Settings); }
QWidget* MainWindow::_build_console_page() { return pending_page(PageIndex::Console); }

void MainWindow::_refresh_scanner_table() {}
void MainWindow::refresh_ui(bool) {}
void MainWindow::_on_tick() {}
void MainWindow::_on_online_update_finished(bool, int, const QString&) {}

void MainWindow::_switch_page(int idx) {
  pages->setCurrentIndex(idx);
  refresh_ui();
}

}  // namespace q72
