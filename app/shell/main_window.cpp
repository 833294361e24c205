#include "app/shell/main_window.h"

#include <algorithm>
#include <mutex>

#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/shell/async_button_worker.h"
#include "app/shell/app_icon.h"
#include "app/shell/dark_theme.h"
#include "app/shell/sidebar.h"
#include "app/shell/tray.h"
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

MainWindow::MainWindow(EngineApi& engine_api, Options options)
    : QMainWindow(nullptr), engine_(engine_api), options_(std::move(options)) {
  setWindowTitle(QString::fromUtf8(MAIN_WINDOW_TITLE));
  resize(MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
  setMinimumSize(MAIN_WINDOW_MIN_WIDTH, MAIN_WINDOW_MIN_HEIGHT);

  // Missing icon files are no failure: an empty icon is set all the same and
  // the tray paints its own fallback.
  app_icon_ = load_app_icon(ASSETS_DIR);
  setWindowIcon(app_icon_);
  setStyleSheet(QString::fromUtf8(STYLESHEET));

  auto* root = new QWidget(this);
  root->setObjectName("MainRoot");
  setCentralWidget(root);
  auto* main_layout = new QHBoxLayout(root);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);

  pages_ = page_table();
  std::vector<QString> nav_texts;
  for (const PageSlot& slot : pages_) nav_texts.push_back(QString::fromUtf8(slot.nav_text));
  sidebar_ = new Sidebar(nav_texts, engine_.status().rules_count);
  connect(sidebar_, &Sidebar::page_requested, this, [this](int index) { switch_page(index); });
  connect(sidebar_, &Sidebar::emergency_reset_requested, this,
          [this] { on_emergency_reset_clicked(ResetEntry::Sidebar); });
  main_layout->addWidget(sidebar_);

  stack_ = new QStackedWidget();
  // All are built before any is added: a builder may reach the pages built
  // before it, never the stack.
  std::vector<QWidget*> built;
  for (const PageSlot& slot : pages_) built.push_back(slot.build());
  for (QWidget* page : built) stack_->addWidget(page);
  main_layout->addWidget(stack_, 1);

  if (!options_.tray_visible) options_.tray_visible = [this] { return tray_ && tray_->icon()->isVisible(); };
  if (!options_.quit_cleanup) options_.quit_cleanup = [this] { engine_.cleanup(); };
  setup_tray();

  connect(this, &MainWindow::ui_update_signal, this, [this] { refresh_ui(); });
  connect(this, &MainWindow::show_window_signal, this, [this] { show_window(); });
  connect(this, &MainWindow::online_update_done_signal, this, &MainWindow::on_online_update_finished);

  gate_ = std::make_shared<CallbackGate>();
  gate_->window = this;
  gate_->gui_thread = thread();
  change_listener_ =
      engine_.add_change_listener([gate = gate_] { gate->call([](MainWindow& w) { emit w.ui_update_signal(); }); });
  engine_.set_on_show_requested([gate = gate_] { gate->call([](MainWindow& w) { emit w.show_window_signal(); }); });

  refresh_timer_ = new QTimer(this);
  refresh_timer_->setObjectName("RefreshTimer");
  connect(refresh_timer_, &QTimer::timeout, this, [this] { on_tick(); });
  refresh_timer_->start(REFRESH_INTERVAL_MS);

  switch_page(PageIndex::Dashboard);
  refresh_scanner_table();
  refresh_ui(true);
}

MainWindow::~MainWindow() {
  {
    std::lock_guard lk(gate_->mu);
    gate_->window = nullptr;
  }
  // A round already running may still call it once; the gate above answers that.
  engine_.remove_change_listener(change_listener_);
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

void MainWindow::switch_page(int idx) {
  stack_->setCurrentIndex(idx);
  sidebar_->mark_current(idx);
  for (const PageSlot& slot : pages_) {
    if (slot.index == idx && slot.on_shown) slot.on_shown();
  }
  refresh_ui();
}

int MainWindow::current_page() const { return stack_->currentIndex(); }

std::vector<QString> MainWindow::running_actions() const {
  std::vector<QString> titles;
  for (const AsyncButtonWorker* w : active_workers_) titles.push_back(w->action_title);
  return titles;
}

void MainWindow::list_worker(AsyncButtonWorker* worker) { active_workers_.push_back(worker); }

void MainWindow::unlist_worker(AsyncButtonWorker* worker) {
  auto it = std::find(active_workers_.begin(), active_workers_.end(), worker);
  if (it != active_workers_.end()) active_workers_.erase(it);
}

void MainWindow::setup_tray() {
  tray_ = new Tray(app_icon_, this);
  connect(tray_, &Tray::toggle_requested, this, [this] { toggle_protection(); });
  connect(tray_, &Tray::pause_requested, this, [this](int minutes) { on_pause_clicked(minutes); });
  connect(tray_, &Tray::emergency_reset_requested, this, [this] { on_emergency_reset_clicked(ResetEntry::Tray); });
  connect(tray_, &Tray::open_requested, this, [this] { show_window(); });
  connect(tray_, &Tray::quit_requested, this, [this] { quit_app(); });
}

}  // namespace q72
