// The once-a-second tick and the statistics reset, on a real window and
// service, with real sockets in the sandbox's own network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <QLabel>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <QPushButton>

#include <gtest/gtest.h>

#include "app/settings/settings_page.h"
#include "common/unique_fd.h"
#include "tests/app/dashboard/window_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"
#include "tests/support/service_owners.h"
#include "tests/support/table_reads.h"

using q72::MainWindow;
using q72::PageIndex;
using q72test::window_service;

namespace {

// A listener on ip:port and one client connected to it, both held by this
// process: the scan sees this program talking to `ip`.
struct Connection {
  // The callers keep the whole struct in a local variable, so both ends are still connected when
  // the ticks run.
  q72::UniqueFd listener, client, accepted;
};

Connection open_connection(const std::string& ip) {
  // The address has to be on the loopback interface before bind can take it.
  q72test::add_lo_address(ip);
  Connection c;
  c.listener = q72::UniqueFd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port. getsockname below writes the chosen one back into the
  // same struct, which connect then uses.
  a.sin_port = 0;
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  EXPECT_EQ(::bind(c.listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(c.listener.get(), 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(c.listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  c.client = q72::UniqueFd(::socket(AF_INET, SOCK_STREAM, 0));
  // One thread can play both sides: the kernel completes the handshake for a listening socket, so
  // connect returns before accept is called.
  EXPECT_EQ(::connect(c.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  c.accepted = q72::UniqueFd(::accept(c.listener.get(), nullptr, nullptr));
  return c;
}

long long entries_for(q72::Q72AdBlockService& s, const std::string& ip) {
  const auto logs = s.logs_snapshot();
  return std::count_if(logs.begin(), logs.end(), [&](const auto& e) { return e.domain.rfind(ip, 0) == 0; });
}

}  // namespace

TEST(StatusTick, NewConnectionIsLoggedOnTheFourthTickOnlyOnAVisibleScannerPage) {
  auto& s = window_service();
  // The service is shared between the window tests, so its state is set before a window is built
  // on it.
  q72test::reset_engine_state(s);
  auto window = q72test::quiet_window(s);
  MainWindow& w = *window;
  w.switch_page(PageIndex::Scanner);
  ASSERT_EQ(w.tick_count(), 0) << "a quiet window has not ticked yet";

  const Connection first = open_connection("10.77.0.1");
  for (int tick = 1; tick <= 3; ++tick) {
    w.on_tick();
    EXPECT_EQ(entries_for(s, "10.77.0.1"), 0) << "tick " << tick;
  }
  w.on_tick();
  EXPECT_EQ(w.tick_count(), 4);
  EXPECT_EQ(entries_for(s, "10.77.0.1"), 1) << "logged on the fourth tick";
  // The new entry reached the dashboard's table in the same tick.
  EXPECT_TRUE(q72test::cell(*w.dashboard_page()->recent_table(), 0, 2).startsWith("10.77.0.1"));

  const Connection second = open_connection("10.77.0.2");
  w.switch_page(PageIndex::Dashboard);
  // Ticks 5 to 8. The eighth would be the next scan, as the fourth was, but the dashboard is in
  // front.
  for (int i = 0; i < 4; ++i) w.on_tick();
  EXPECT_EQ(entries_for(s, "10.77.0.2"), 0) << "not polled on another page";
  w.switch_page(PageIndex::Scanner);
  w.hide();
  // Ticks 9 to 12, now with the scanner page chosen but the window hidden. They still count, as
  // the total of 16 below shows.
  for (int i = 0; i < 4; ++i) w.on_tick();
  EXPECT_EQ(entries_for(s, "10.77.0.2"), 0) << "not polled while hidden";
  w.show();
  // Ticks 13 to 15. Showing the window again does not bring the scan forward; it waits for the
  // sixteenth.
  for (int i = 0; i < 3; ++i) w.on_tick();
  EXPECT_EQ(entries_for(s, "10.77.0.2"), 0);
  w.on_tick();
  EXPECT_EQ(w.tick_count(), 16);
  EXPECT_EQ(entries_for(s, "10.77.0.2"), 1);
  EXPECT_EQ(entries_for(s, "10.77.0.1"), 1) << "a pair already seen is not logged again";
}

TEST(StatusTick, ResetZeroesTheCardsAndTheSettingsAndLeavesItsRecord) {
  auto& s = window_service();
  q72test::reset_engine_state(s);
  auto window = q72test::quiet_window(s);
  MainWindow& w = *window;
  // Three blocked records and one allowed make 3 / 4, the 75 % expected below.
  for (int i = 0; i < 3; ++i) s.record_event("ads" + std::to_string(i) + ".example", true);
  s.record_event("fine.example", false);
  w.refresh_ui();
  EXPECT_TRUE(w.dashboard_page()->lbl_stat_blocked()->text().endsWith(" (%75)"));
  EXPECT_GT(q72test::rows(*w.dashboard_page()->recent_table()), 0);
  // Read before the click, to compare with the label after the reset.
  const QString downloaded = w.dashboard_page()->lbl_sub_traffic()->text();

  w.settings_page()->btn_reset()->click();

  EXPECT_EQ(w.dashboard_page()->lbl_stat_blocked()->text(), "0 (%0)");
  EXPECT_EQ(w.dashboard_page()->lbl_sub_blocked()->text(), QString::fromUtf8("Tasarruf: ~0.0 MB"));
  EXPECT_EQ(q72test::rows(*w.dashboard_page()->recent_table()), 0);
  EXPECT_EQ(w.dashboard_page()->lbl_sub_traffic()->text(), downloaded) << "the download total since start stays";
  // Reads the file back from disk, so the zeros must have been saved by the time click() returns.
  const auto cfg = nlohmann::json::parse(q72test::read_file(owners(s).config().file()));
  EXPECT_EQ(cfg["total_queries"], 0);
  EXPECT_EQ(cfg["blocked_queries"], 0);
  EXPECT_EQ(cfg["app_blocked_counts"], nlohmann::json::object());
  const auto cmds = s.command_logs_snapshot();
  // cmds[0] is read next and must exist. The newest command comes first, so it is the record of
  // the reset itself.
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0].action_name, "İstatistik Sıfırlama");
  EXPECT_EQ(cmds[0].stdout_text, "Tüm istatistikler ve loglar sıfırlandı.");

  // Nothing to clear: still saved, recorded and refreshed.
  w.settings_page()->btn_reset()->click();
  // cmds is a copy from before the second click, so its size is the old count, and one more record
  // is expected.
  EXPECT_EQ(s.command_logs_snapshot().size(), cmds.size() + 1);
  EXPECT_EQ(w.dashboard_page()->lbl_stat_blocked()->text(), "0 (%0)");
}
