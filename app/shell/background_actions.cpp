// The window's protection actions: each reads its target once, at click time,
// and hands the blocking service call to a worker thread.
#include <algorithm>

#include <QMessageBox>

#include "app/settings/settings_page.h"
#include "app/shell/async_button_worker.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar.h"
#include "app/shell/tray.h"
#include "engine/service/engine_api.h"

namespace q72 {

void MainWindow::run_async_button(const QString& title, std::function<ActionResult()> fn,
                                   bool show_popup_on_success, std::function<void()> on_end) {
  auto* worker = new AsyncButtonWorker(title, std::move(fn), this);
  // Connected before the start, with the window as context: the result is
  // handled on the GUI thread and cannot be missed.
  connect(worker, &AsyncButtonWorker::finished_signal, this,
          [this, worker, show_popup_on_success, on_end = std::move(on_end)](const QString& act_title, bool ok,
                                                                            const QString& msg) {
            unlist_worker(worker);
            if (on_end) on_end();
            refresh_ui();
            if (!ok) {
              QMessageBox::warning(this, QString::fromUtf8("Uyarı — ") + act_title, msg);
            } else if (show_popup_on_success) {
              QMessageBox::information(this, QString::fromUtf8("Tamamlandı — ") + act_title, msg);
            }
          });
  list_worker(worker);
  worker->start();
}

void MainWindow::toggle_protection() {
  const bool target = !engine_.status().protection_active;
  run_async_button(QString::fromUtf8("Torvel Durumu Değiştirme"),
                    [&s = engine_, target] { return s.set_enabled(target); });
}

void MainWindow::on_pause_clicked(int minutes) {
  const QString title = minutes > 0 ? QString::fromUtf8("Torvelı Duraklat (%1 dk)").arg(minutes)
                                    : QString::fromUtf8("Korumayı Sürdür");
  run_async_button(title, [&s = engine_, minutes] { return s.pause_protection(minutes); });
}

void MainWindow::on_wireguard_clicked() {
  const bool target = !engine_.status().wireguard_active;
  run_async_button(QString::fromUtf8("WireGuard Çekirdek Tüneli"),
                    [&s = engine_, target] { return s.toggle_wireguard(target); }, true);
}

void MainWindow::on_killswitch_clicked() {
  const bool target = !engine_.status().killswitch_active;
  run_async_button(QString::fromUtf8("Kill Switch (iptables)"),
                    [&s = engine_, target] { return s.toggle_killswitch(target); }, true);
}

void MainWindow::on_emergency_reset_clicked(ResetEntry from) {
  // A second reset beside the first would undo the same rules twice over
  // and stack a second box on the first.
  if (reset_running_) return;
  show_reset_running(true, from);
  run_async_button(QString::fromUtf8("Acil DNS Flush ve Ağ Sıfırlama"),
                    [&s = engine_] { return s.emergency_reset_network(); }, true,
                    [this, from] { show_reset_running(false, from); });
}

void MainWindow::show_reset_running(bool running, ResetEntry from) {
  reset_running_ = running;
  sidebar_->show_reset_running(running, from == ResetEntry::Sidebar);
  tray_->show_reset_running(running);
  if (settings_) settings_->show_reset_running(running, from == ResetEntry::Settings);
}

}  // namespace q72
