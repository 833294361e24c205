// How the window comes back, what every show refreshes, and whether a close
// hides it to the tray or ends the program.
#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QSystemTrayIcon>

#include "app/shell/main_window.h"
#include "app/shell/tray.h"
#include "engine/service/engine_api.h"

namespace q72 {

void MainWindow::show_window() {
  showNormal();
  activateWindow();
  raise();
  refresh_ui(true);
}

// While hidden the tick refreshes only the tray, so every show redraws all.
void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  refresh_ui(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Read at every close: the settings page may have changed it meanwhile.
  bool to_tray = true;
  try {
    to_tray = engine_.settings_choices().minimize_to_tray;
  } catch (...) {
    to_tray = true;
  }
  if (to_tray && options_.tray_visible && options_.tray_visible()) {
    hide();
    tray_->icon()->showMessage(QString::fromUtf8("Q72 Torvel"),
                      QString::fromUtf8("Torvel sistem tepsisinde çalışmaya devam ediyor."),
                      QSystemTrayIcon::Information, 2200);
    event->ignore();
    return;
  }
  quit_app();
}

void MainWindow::quit_app() {
  // The clean-up blocks the GUI thread until the DNS guard has stopped and
  // the counters are saved; its failure must not keep the program alive.
  try {
    if (options_.quit_cleanup) options_.quit_cleanup();
  } catch (const std::exception& e) {
    qWarning("[Q72 Torvel] clean-up failed: %s", e.what());
  } catch (...) {
    qWarning("[Q72 Torvel] clean-up failed");
  }
  if (tray_) tray_->icon()->hide();
  QApplication::quit();
}

}  // namespace q72
