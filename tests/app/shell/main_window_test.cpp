// The main window's frame under the offscreen platform, built on a real
// service in the sandbox's fresh HOME: what it shows at start, and how the
// engine's other threads reach it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_page.h"
#include "app/pages/console_page.h"
#include "app/pages/logs_page.h"
#include "app/pages/rules_page.h"
#include "app/pages/scanner_page.h"
#include "app/settings/settings_page.h"
#include "app/shell/dark_theme.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar.h"
#include "common/process.h"
#include "engine/service/service.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/service_owners.h"

using namespace std::chrono_literals;
using q72::MainWindow;
using q72::PageIndex;

namespace {

// True once the engine can start its servers (the status endpoint among them).
template <class S>
constexpr bool has_background_servers = requires(S& s) { s.start_background_servers(); };
template <class S>
void start_background_servers_of(S& s) {
  s.start_background_servers();
}

q72::Q72AdBlockService& service() {
  static const auto s = q72test::make_window_service();
  return *s;
}

}  // namespace

TEST(MainWindow, StartsWithTitleSizesSixPagesAndTheDashboard) {
  MainWindow w(service());
  // The display name itself, which X11 and Windows would otherwise add a
  // second time after the title.
  EXPECT_EQ(w.windowTitle().toStdString(), "Q72 Torvel — WireGuard ve DNS Torvelı");
  EXPECT_EQ(w.windowTitle().toStdString(), q72::APP_DISPLAY_NAME);
  EXPECT_TRUE(w.windowTitle().contains("Q72 Torvel"));  // how a second start on Windows finds it
  EXPECT_EQ(w.size(), QSize(1200, 780));
  EXPECT_EQ(w.minimumSize(), QSize(1080, 700));
  EXPECT_FALSE(w.isVisible()) << "the entry decides whether to show it";
  EXPECT_FALSE(w.windowIcon().isNull()) << "the shipped icons sit beside the engine";
  EXPECT_EQ(w.styleSheet(), QString::fromUtf8(q72::STYLESHEET));

  ASSERT_NE(w.centralWidget(), nullptr);
  EXPECT_EQ(w.centralWidget()->objectName(), "MainRoot");
  auto* row = qobject_cast<QHBoxLayout*>(w.centralWidget()->layout());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(row->spacing(), 0);
  ASSERT_EQ(row->count(), 2);
  EXPECT_EQ(row->itemAt(0)->widget(), w.sidebar());
  EXPECT_EQ(row->itemAt(1)->widget(), w.findChild<QStackedWidget*>());
  EXPECT_EQ(row->stretch(0), 0);
  EXPECT_EQ(row->stretch(1), 1);

  ASSERT_EQ(w.findChild<QStackedWidget*>()->count(), PageIndex::COUNT);
  const QWidget* in_order[] = {w.dashboard_page(), w.logs_page(),     w.rules_page(),
                               w.scanner_page(),   w.settings_page(), w.console_page()};
  for (int i = 0; i < PageIndex::COUNT; ++i) {
    ASSERT_NE(in_order[i], nullptr) << i;
    EXPECT_EQ(w.findChild<QStackedWidget*>()->widget(i), in_order[i]) << "page " << i << " out of PageIndex order";
  }
  EXPECT_EQ(w.current_page(), PageIndex::Dashboard);

  const QTimer* timer = w.findChild<QTimer*>("RefreshTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_FALSE(timer->isSingleShot());
  EXPECT_EQ(timer->interval(), 1000);

  EXPECT_EQ(w.logs_page()->log_filter_mode(), "ALL");
  EXPECT_TRUE(w.running_actions().empty());
  EXPECT_EQ(w.tick_count(), 0);
  // The sidebar's start text names no MTU: the constructor's forced refresh ran.
  EXPECT_TRUE(w.sidebar()->lbl_side_rules()->text().contains(" Kural • MTU "))
      << w.sidebar()->lbl_side_rules()->text().toStdString();
  EXPECT_EQ(w.dashboard_page()->recent_table()->model()->rowCount(),
            static_cast<int>(std::min<std::size_t>(service().logs_snapshot().size(), q72::RECENT_ROWS)))
      << "the constructor's forced refresh drew the recent table";

  const QMetaObject* meta = w.metaObject();
  for (const char* sig : {"ui_update_signal()", "show_window_signal()", "online_update_done_signal(bool,int,QString)"}) {
    EXPECT_GE(meta->indexOfSignal(sig), 0) << sig;
  }
}

TEST(MainWindow, ChangeFromAnotherThreadReachesTheWindowOnTheGuiThread) {
  MainWindow w(service());
  std::atomic<int> hits{0};
  QThread* ran_on = nullptr;
  QObject::connect(&w, &MainWindow::ui_update_signal, &w, [&] {
    ran_on = QThread::currentThread();
    ++hits;
  });

  std::thread worker([] { service().notify(); });
  worker.join();
  EXPECT_EQ(hits.load(), 0) << "the refresh must be queued, not run on the notifying thread";
  ASSERT_TRUE(QTest::qWaitFor([&] { return hits.load() >= 1; }, 5000));
  EXPECT_EQ(ran_on, w.thread());
  EXPECT_EQ(ran_on, QCoreApplication::instance()->thread());

  // On the GUI thread itself the refresh runs at once, inside the notifying call.
  const int before = hits.load();
  service().notify();
  EXPECT_EQ(hits.load(), before + 1);
}

TEST(MainWindow, ShowRequestFromTheEngineThreadBringsTheWindowUp) {
  MainWindow w(service());
  w.showMinimized();
  QTest::qWait(10);
  std::thread engine([] { owners(service()).status_endpoint().call_on_show_requested(); });
  engine.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isVisible() && !w.isMinimized(); }, 5000));
}

TEST(MainWindow, WindowGoneBeforeALateNotificationIsNoCrash) {
  { MainWindow w(service()); }
  std::thread late([] {
    service().notify();
    owners(service()).status_endpoint().call_on_show_requested();
  });
  late.join();
  QTest::qWait(20);
}

TEST(MainWindow, WaitsForRunningWorkersBeforeItGoes) {
  auto* w = new MainWindow(service());
  std::atomic<bool> release{false};
  QThread* worker = QThread::create([&] {
    while (!release) std::this_thread::sleep_for(5ms);
  });
  worker->setParent(w);
  worker->start();
  EXPECT_FALSE(w->wait_for_workers(50ms));

  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    release = true;
  });
  // A running QThread destroyed with its parent would abort the process.
  delete w;
  releaser.join();
}

TEST(MainWindow, ShowRequestOverTheStatusEndpointBringsTheHiddenWindowUp) {
  if constexpr (!has_background_servers<q72::Q72AdBlockService>) {
    GTEST_SKIP() << "the engine does not start its status endpoint yet";
  } else {
    MainWindow w(service());
    start_background_servers_of(service());
    ASSERT_FALSE(w.isVisible());
    // curl runs on a thread of its own so this thread's event loop keeps
    // turning while the endpoint hands the request to the window.
    std::string answer;
    std::atomic<int> code{-1};
    std::thread client([&] {
      const auto r = q72::run_process({"curl", "-s", "--noproxy", "*", "-m", "5", "http://127.0.0.1:8554/q72-show"}, 10s);
      answer = r.out;
      code = r.code;
    });
    const bool shown = QTest::qWaitFor([&] { return w.isVisible() && code.load() != -1; }, 15000);
    client.join();
    EXPECT_EQ(code.load(), 0);
    EXPECT_EQ(answer, "OK");
    EXPECT_TRUE(shown && w.isVisible() && !w.isMinimized());
  }
}
