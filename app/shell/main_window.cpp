#include "app/shell/main_window.h"

#include <initializer_list>
#include <mutex>

#include <QDeadlineTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/dashboard/dashboard_page.h"
#include "app/shell/app_icon.h"
#include "app/shell/dark_theme.h"
#include "engine/core/constants.h"
#include "engine/service/engine_api.h"

namespace q72 {

// The engine calls the window's callables on any thread and keeps them for
// the rest of the process; the gate lets the window withdraw from them. Off
// the GUI thread an emission only posts an event, done under the lock that the
// destructor takes to clear the pointer. On the GUI thread the destructor
// cannot run meanwhile, so no lock is held there: the emission runs refresh_ui
// at once, and an engine thread must not wait for that.
struct MainWindow::CallbackGate {
  std::mutex mu;
  MainWindow* window = nullptr;
  QThread* gui_thread = nullptr;

  template <class Fn>
  void call(Fn fn) {
    if (QThread::currentThread() == gui_thread) {
      if (window) fn(*window);
      return;
    }
    std::lock_guard lk(mu);
    if (window) fn(*window);
  }
};

MainWindow::MainWindow(EngineApi& engine_api) : QMainWindow(nullptr), engine(engine_api) {
  setWindowTitle(QString::fromUtf8(MAIN_WINDOW_TITLE));
  resize(MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
  setMinimumSize(MAIN_WINDOW_MIN_WIDTH, MAIN_WINDOW_MIN_HEIGHT);

  // Missing icon files are no failure: an empty icon is set all the same and
  // the tray paints its own fallback.
  app_icon = load_app_icon(ASSETS_DIR);
  setWindowIcon(app_icon);
  setStyleSheet(QString::fromUtf8(STYLESHEET));

  auto* root = new QWidget(this);
  root->setObjectName("MainRoot");
  setCentralWidget(root);
  auto* main_layout = new QHBoxLayout(root);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);

  sidebar = build_sidebar();
  main_layout->addWidget(sidebar);

  pages = new QStackedWidget();
  // All six are built before any is added: a builder may reach the fields
  // another one set, never the stack.
  page_dashboard = build_dashboard_page();
  page_logs = build_logs_page();
  page_rules = build_rules_page();
  page_scanner = build_scanner_page();
  page_settings = build_settings_page();
  page_console = build_console_page();
  for (QWidget* page : std::initializer_list<QWidget*>{page_dashboard, page_logs, page_rules, page_scanner,
                                                       page_settings, page_console}) {
    pages->addWidget(page);
  }
  main_layout->addWidget(pages, 1);

  tray_visible = [this] { return tray != nullptr && tray->isVisible(); };
  quit_cleanup = [this] { engine.cleanup(); };
  setup_tray();

  connect(this, &MainWindow::ui_update_signal, this, [this] { refresh_ui(); });
  connect(this, &MainWindow::show_window_signal, this, [this] { show_window(); });
  connect(this, &MainWindow::online_update_done_signal, this, &MainWindow::on_online_update_finished);

  gate_ = std::make_shared<CallbackGate>();
  gate_->window = this;
  gate_->gui_thread = thread();
  change_listener_ =
      engine.add_change_listener([gate = gate_] { gate->call([](MainWindow& w) { emit w.ui_update_signal(); }); });
  engine.set_on_show_requested([gate = gate_] { gate->call([](MainWindow& w) { emit w.show_window_signal(); }); });

  refresh_timer = new QTimer(this);
  connect(refresh_timer, &QTimer::timeout, this, [this] { on_tick(); });
  refresh_timer->start(REFRESH_INTERVAL_MS);

  switch_page(PageIndex::Dashboard);
  refresh_scanner_table();
  refresh_ui(true);
}

MainWindow::~MainWindow() {
  // The menu goes with the members, before the tray icon (a Qt child) does.
  if (tray) tray->setContextMenu(nullptr);
  {
    std::lock_guard lk(gate_->mu);
    gate_->window = nullptr;
  }
  // A round already running may still call it once; the gate above answers that.
  engine.remove_change_listener(change_listener_);
  if (wait_for_workers(WORKER_WAIT_LIMIT)) return;
  // Destroying a running QThread aborts the process. A worker that outlived
  // the bound is handed to nobody; the process is ending anyway.
  for (QThread* t : findChildren<QThread*>()) {
    if (t->isRunning()) t->setParent(nullptr);
  }
}

bool MainWindow::wait_for_workers(std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit.count());
  bool all_done = true;
  for (QThread* t : findChildren<QThread*>()) {
    if (!t->wait(deadline)) all_done = false;
  }
  return all_done;
}

}  // namespace q72
