// The rules page's online update: the download runs on a worker, the button
// shows it, and the result is reported once the lists show the new count.
#include <algorithm>
#include <atomic>
#include <memory>

#include <QMessageBox>

#include "app/pages/rules_page.h"
#include "app/shell/async_button_worker.h"
#include "app/shell/main_window.h"
#include "engine/service/engine_api.h"

namespace q72 {

void MainWindow::trigger_online_update() {
  if (rules_) rules_->set_update_running(true);
  auto reported = std::make_shared<std::atomic<bool>>(false);
  auto* worker = new AsyncButtonWorker(
      QString::fromUtf8("Filtre Güncelleme"),
      [this, reported] {
        RuleUpdateResult r = engine_.update_online_rules();
        reported->store(true);
        emit online_update_done_signal(r.ok, static_cast<int>(r.count), QString::fromStdString(r.msg));
        return ActionResult{r.ok, r.msg};
      },
      this);
  // Both signals come from the worker thread in order, so by the time this
  // runs a normal result has been handled. When the update failed with an
  // error instead, nothing else would give the button back or tell the user.
  connect(worker, &AsyncButtonWorker::finished_signal, this,
          [this, worker, reported](const QString&, bool, const QString& msg) {
            unlist_worker(worker);
            if (!reported->load()) on_online_update_finished(false, 0, msg);
          });
  list_worker(worker);
  worker->start();
}

void MainWindow::on_online_update_finished(bool, int, const QString& msg) {
  if (rules_) rules_->set_update_running(false);
  try {
    reload_rule_lists();
    refresh_ui();
  } catch (...) {
    qWarning("[Q72 Torvel] refresh after the rule update failed");
  }
  QMessageBox::information(this, QString::fromUtf8("Filtre Veritabanı Güncellemesi"), msg);
}

}  // namespace q72
