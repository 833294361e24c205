// Writes a picture of each of the window's six pages, on a fake engine with
// fixed values, to the folder named on the command line: a look at every page
// before and after a change to the window, compared by eye or byte for byte.
// Not a test of its own; run it under the offscreen platform:
//   QT_QPA_PLATFORM=offscreen TZ=UTC q72_page_shots <folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QPixmap>
#include <QString>

#include "app/shell/main_window.h"
#include "app/widgets/page_index.h"
#include "tests/support/fake_engine_api.h"

namespace {

constexpr double NOON = 1798372800.0;  // a fixed day at 12:00 UTC

// Every value comes from a constant or the loop index, none from the clock or a random source, so
// two runs feed the pages the same data.
void fill(q72test::CannedEngine& c) {
  c.status.protection_active = true;
  c.status.dns_profile = q72::DNS_PROFILES.front().second;
  c.status.mtu = 1420;
  c.status.blocked_queries = 1234;
  c.status.block_percentage = 17;
  c.status.data_saved_mb = 42.5;
  c.status.dns_latency_ms = 23.4;
  c.status.rules_count = 84354;
  c.status.down_kbps = 312.5;
  c.status.up_kbps = 48.25;
  c.status.total_rx_mb = 256.75;
  const char* names[] = {"ads.example.com", "www.example.org", "tracker.example.net", "cdn.example.com",
                         "metrics.example.io", "mail.example.com", "pixel.example.net", "news.example.org"};
  for (int i = 0; i < 40; ++i) {
    q72::TrafficLogEntry e;
    // Newest first: the times go back from noon in steps of 7 seconds, to 273 seconds earlier for
    // the last entry, while the serials fall from 1000 to 961, so both give the same order.
    e.timestamp = NOON - i * 7;
    e.domain = names[i % 8];
    // The steps of 3, 4 and 5 mix the states: entry 0 is blocked, from firefox and over DoH, entry
    // 3 is blocked but plain DNS from "Sistem DNS". Blocking does not follow the domain, so
    // ads.example.com is blocked at 0 and let through at 8.
    e.is_blocked = i % 3 == 0;
    e.reason = e.is_blocked ? "Reklam/İzleyici Filtresi" : "";
    e.app_name = i % 4 == 0 ? "firefox" : "Sistem DNS";
    e.protocol = i % 5 == 0 ? "DoH" : "DNS";
    e.serial = 1000 - i;
    c.query_log.push_back(e);
  }
  for (int i = 0; i < 3; ++i) {
    q72::CommandExecLog l;
    l.timestamp = NOON - 60 * i;
    l.action_name = i == 0 ? "DNS Koruması" : "Kill Switch";
    l.command = i == 0 ? "q72_root_helper dns-on" : "q72_root_helper killswitch-on";
    // Only the last of the three commands fails, so the console picture shows both outcomes.
    l.returncode = i == 2 ? 1 : 0;
    l.stdout_text = "tamam";
    l.stderr_text = i == 2 ? "hata" : "";
    l.duration_ms = 12.5 + i;
    c.command_log.push_back(l);
  }
  c.lists.allow = {"bank.example.com", "work.example.org"};
  c.lists.block = {"ads.example.com", "spy.example.net", "popup.example.io"};
  c.lists.split_tunnel = {"10.0.0.0/8", "192.168.1.0/24"};
  for (int i = 0; i < 6; ++i) {
    q72::ScannedApp a;
    // The cast turns the sum back into a letter; without it the number would be appended. The
    // names run from program-a to program-f.
    a.name = std::string("program-") + char('a' + i);
    a.raw_name = a.name;
    a.remote_endpoints = {"TCP -> 203.0.113." + std::to_string(i + 1) + ":443"};
    a.active_connections = 3 + i;
    a.blocked_count = 10 * i;
    a.pids_list = {std::to_string(1200 + i)};
    a.pid_count = 1;
    a.protocols_str = i % 2 ? "TCP/UDP" : "TCP";
    a.remote_ips_list = {"203.0.113." + std::to_string(i + 1)};
    a.sample_remote = a.remote_ips_list.front();
    c.scanned_apps.push_back(a);
  }
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when at least one picture could not be written and 0
// otherwise. A failed picture does not stop the remaining pages.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "kullanım: q72_page_shots <klasör>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  q72test::FakeEngineApi engine;
  // Filled before the window exists, so whatever the window reads while it is being built is
  // already fixed.
  engine.with_canned(fill);
  int failures = 0;
  {
    // The inner block destroys the window before the engine it refers to and before the
    // application.
    q72::MainWindow window(engine);
    window.resize(q72::MAIN_WINDOW_WIDTH, q72::MAIN_WINDOW_HEIGHT);
    window.show();
    // Must keep the order and number of PageIndex, since the page number picks the file name.
    const char* names[] = {"dashboard", "logs", "rules", "scanner", "settings", "console"};
    for (int page = 0; page < q72::PageIndex::COUNT; ++page) {
      window.switch_page(page);
      // Each round refreshes and then handles the events this posted, so that layout changes
      // settle before the picture is taken.
      for (int round = 0; round < 3; ++round) {
        window.refresh_ui(true);
        QApplication::processEvents();
      }
      const QString file = QString::fromStdString((out / (std::string(names[page]) + ".png")).string());
      if (!window.grab().save(file)) {
        std::fprintf(stderr, "yazılamadı: %s\n", file.toStdString().c_str());
        ++failures;
      }
    }
    // Gives workers up to five seconds to end while the window and the engine still exist.
    window.wait_for_workers(std::chrono::seconds(5));
  }
  return failures == 0 ? 0 : 1;
}
