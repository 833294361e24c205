// Cost of one refresh of the window on the GUI thread, with a full query log
// (400 entries) and a full command log (250 records), while the logs page
// and then the console page is shown. Run from a release build inside the
// test sandbox (the service's start-up talks to the system's network tools,
// which there are the recording stand-ins):
//   tests/support/sandbox build-rel/bin/refresh_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>

#include "app/dashboard/dashboard_page.h"
#include "app/pages/console_page.h"
#include "app/pages/logs_page.h"
#include "app/shell/main_window.h"
#include "engine/service/service.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
  double median_us = 0, p99_us = 0, max_us = 0;
};

template <class F>
Stats time_rounds(int rounds, F&& one) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    one(i);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back()};
}

void print(const char* what, const Stats& s) {
  std::printf("%-52s median %8.1f us   p99 %8.1f us   max %8.1f us\n", what, s.median_us, s.p99_us, s.max_us);
}

// Counts every change a model announces: cells, rows, resets, new layouts.
void count_changes(QAbstractItemModel* m, int& changes) {
  QObject::connect(m, &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
  QObject::connect(m, &QAbstractItemModel::rowsInserted, [&changes] { ++changes; });
  QObject::connect(m, &QAbstractItemModel::rowsRemoved, [&changes] { ++changes; });
  QObject::connect(m, &QAbstractItemModel::modelReset, [&changes] { ++changes; });
  QObject::connect(m, &QAbstractItemModel::layoutChanged, [&changes] { ++changes; });
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("Q72_IN_SANDBOX") == nullptr) {
    std::fprintf(stderr, "refresh_bench: run it inside tests/support/sandbox\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  char tmpl[] = "/tmp/q72-refresh-bench.XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  q72::ServiceOptions o;
  o.config_dir = dir / "cfg";
  o.app_scanner = [](const q72::AppBlockedCounts&) { return std::vector<q72::ScannedApp>{}; };
  // The window and the service go before their settings folder does: both
  // may still write into it on the way out.
  {
    q72::Q72AdBlockService service(o);

    for (int i = 0; i < 400; ++i) service.record_event("host" + std::to_string(i) + ".example.org", i % 3 == 0);
    for (int i = 0; i < 250; ++i) {
      q72::CommandExecLog r;
      r.timestamp = 1700000000.0 + i;
      r.action_name = "Komut " + std::to_string(i);
      r.command = "iptables -w 5 -t nat -S OUTPUT";
      r.stdout_text = "-P OUTPUT ACCEPT\n-A OUTPUT -d 127.0.0.53/32 -p udp -m udp --dport 53 -j DNAT";
      r.duration_ms = 12.5;
      service.add_command_log(r);
    }

    q72::MainWindow w(service);
    w.findChild<QTimer*>("RefreshTimer")->stop();  // the rounds below are the only refreshes
    w.show();
    app.processEvents();

    // The recent table's model, and the logs page's model under its filter.
    int writes = 0;
    count_changes(w.dashboard_page()->recent_table()->model(), writes);
    QAbstractItemModel* logs_view = w.logs_page()->logs_table()->model();
    count_changes(logs_view, writes);
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(logs_view)) count_changes(proxy->sourceModel(), writes);
    int console_sets = 0;
    QObject::connect(w.console_page()->txt_console()->document(), &QTextDocument::contentsChange, [&] { ++console_sets; });

    std::printf("query log %zu entries, command log %zu records, %d rounds each\n", service.logs_snapshot().size(),
                service.command_logs_snapshot().size(), rounds);

    w.switch_page(q72::PageIndex::Logs);
    w.refresh_ui();
    writes = 0;
    print("logs page shown, nothing changed", time_rounds(rounds, [&](int) { w.refresh_ui(); }));
    std::printf("  table model changes during those rounds: %d\n", writes);
    print("logs page shown, a new query each round", time_rounds(rounds, [&](int i) {
            service.record_event("new" + std::to_string(i) + ".example.org", i % 2 == 0);
            w.refresh_ui();
          }));

    w.switch_page(q72::PageIndex::Console);
    w.refresh_ui();
    console_sets = 0;
    print("console shown (250 records), nothing changed", time_rounds(rounds, [&](int) { w.refresh_ui(); }));
    std::printf("  console text handed over during those rounds: %d\n", console_sets);
    print("console shown, a new command record each round", time_rounds(rounds / 4, [&](int i) {
            q72::CommandExecLog r;
            r.action_name = "Yeni " + std::to_string(i);
            r.command = "true";
            service.add_command_log(r);
            w.refresh_ui();
          }));

    w.switch_page(q72::PageIndex::Logs);
    print("logs page shown, forced", time_rounds(rounds, [&](int) { w.refresh_ui(true); }));
    w.switch_page(q72::PageIndex::Dashboard);
    writes = 0;
    print("dashboard shown, nothing changed", time_rounds(rounds, [&](int) { w.refresh_ui(); }));
    std::printf("  table model changes during those rounds: %d\n", writes);
    print("dashboard shown, a new query each round", time_rounds(rounds, [&](int i) {
            service.record_event("dash" + std::to_string(i) + ".example.org", i % 2 == 0);
            w.refresh_ui();
          }));
    print("dashboard shown, forced", time_rounds(rounds, [&](int) { w.refresh_ui(true); }));
    // What the redraw leaves to the event loop (the columns fitted, the paint).
    print("dashboard shown, a new query, then the event loop", time_rounds(rounds, [&](int i) {
            service.record_event("loop" + std::to_string(i) + ".example.org", i % 2 == 0);
            w.refresh_ui();
            app.processEvents();
          }));
    print("dashboard shown, nothing changed, then the event loop", time_rounds(rounds, [&](int) {
            w.refresh_ui();
            app.processEvents();
          }));

    service.cleanup();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
