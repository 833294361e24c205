// The dashboard's quick self-test: the filter against known ad names and the
// upstream latency, on a worker, with the summary in one information box.
#include <algorithm>

#include <QMessageBox>

#include "app/dashboard/dashboard_page.h"
#include "app/shell/async_button_worker.h"
#include "app/shell/main_window.h"
#include "app/shell/self_test_message.h"
#include "engine/service/engine_api.h"

namespace q72 {

void MainWindow::run_quick_test() {
  // The disabled button is what keeps a second test from starting.
  if (dashboard_) dashboard_->set_self_test_running(true);
  auto* worker = new AsyncButtonWorker(
      QString::fromUtf8("Hız ve Torvel Testi"),
      [&s = engine_] { return ActionResult{true, format_self_test_message(s.run_self_test())}; }, this);
  connect(worker, &AsyncButtonWorker::finished_signal, this,
          [this, worker](const QString& title, bool, const QString& msg) {
            unlist_worker(worker);
            if (dashboard_) dashboard_->set_self_test_running(false);
            refresh_ui();
            // Success or failure alike: the summary or the error text.
            QMessageBox::information(this, title, msg);
          });
  list_worker(worker);
  worker->start();
}

}  // namespace q72
