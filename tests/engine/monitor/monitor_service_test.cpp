/*
 * Drives the service's live connection poll with made-up scan rows, and its termination call with
 * names and PID texts it must refuse. A poll test fills the shared row list, calls
 * poll_live_connections and reads the log snapshot, which is newest first. The scanner reads that
 * list when it is called, so the rows can change between two polls of one service. The clock is
 * set by the test, so timestamps can be compared with START plus a few seconds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace {

using q72::ScannedApp;

// Counts one connection per address, so a row without addresses has none open, like a history row.
ScannedApp row(const std::string& name, const std::string& protocols, std::vector<std::string> ips) {
  ScannedApp a;
  a.name = name;
  a.raw_name = name;
  a.protocols_str = protocols;
  a.remote_ips_list = std::move(ips);
  a.active_connections = static_cast<long long>(a.remote_ips_list.size());
  return a;
}

class LivePollTest : public q72test::ServiceFixture {
 protected:
  // Sets the scanner here so that it is in place before a test calls make_service. The lambda
  // holds copies of the shared pointers, not the fixture, so the service and the test look at the
  // same two objects. Both members are initialised before this body runs, so neither captured
  // pointer is null.
  LivePollTest() {
    app_scanner = [rows = rows_, seen = seen_counts_](const q72::AppBlockedCounts& counts) {
      *seen = counts;
      return *rows;
    };
  }
  // Writes into the shared vector. Pointing rows_ at a new vector instead would leave the scanner
  // reading the old one.
  void set_rows(std::vector<ScannedApp> r) { *rows_ = std::move(r); }
  std::shared_ptr<std::vector<ScannedApp>> rows_ = std::make_shared<std::vector<ScannedApp>>();
  std::shared_ptr<q72::AppBlockedCounts> seen_counts_ = std::make_shared<q72::AppBlockedCounts>();
};

TEST_F(LivePollTest, NewPairsAreLoggedOnceWithTheOwnersVerdict) {
  auto svc = make_service(q72::Platform::Linux, R"({"blacklist": ["one.one.one.one"]})");
  // The row list is still empty at this point, so a poll made while the service is set up has
  // nothing to log.
  ASSERT_TRUE(svc->logs_snapshot().empty());
  set_rows({row("Mozilla Firefox", "TCP/UDP", {"1.1.1.1", "10.0.0.7"}),
            row("Python3 Servisi", "UDP", {"1.1.1.1", "203.0.113.9"}),
            row("Geçmiş", "DNS/HTTPS", {}),
            row("Boş Protokol", "", {"198.51.100.1"})});
  set_now(START + 5);
  svc->poll_live_connections();

  const auto logs = svc->logs_snapshot();
  ASSERT_EQ(logs.size(), 5u);
  struct Want {
    const char* domain;
    const char* app;
    const char* protocol;
    bool blocked;
  };
  // Newest first: the pairs of one poll stand in reverse scan order.
  const std::vector<Want> want = {
      {"198.51.100.1", "Boş Protokol", "TCP", false},
      {"203.0.113.9", "Python3 Servisi", "UDP", false},
      {"1.1.1.1 -> one.one.one.one (Cloudflare DNS)", "Python3 Servisi", "UDP", true},
      {"10.0.0.7 (Yerel Ağ / Ağ Geçidi)", "Mozilla Firefox", "TCP/UDP", false},
      {"1.1.1.1 -> one.one.one.one (Cloudflare DNS)", "Mozilla Firefox", "TCP/UDP", true},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(logs[i].domain, want[i].domain);
    EXPECT_EQ(logs[i].app_name, want[i].app);
    // The row with an empty protocol text is logged as TCP.
    EXPECT_EQ(logs[i].protocol, want[i].protocol);
    EXPECT_EQ(logs[i].is_blocked, want[i].blocked);
    EXPECT_DOUBLE_EQ(logs[i].timestamp, START + 5);
  }
  // The owner's domain was asked, not the label; the address itself otherwise.
  EXPECT_EQ(logs[4].reason, owners(*svc).filter_engine().check_domain("one.one.one.one").second);
  EXPECT_EQ(logs[3].reason, "Temiz Trafik (DNS)");
  EXPECT_EQ(logs[0].reason, "Temiz Trafik (DNS)");
  // Observation only: nothing is counted.
  EXPECT_EQ(owners(*svc).stats().total_queries(), 0);
  EXPECT_EQ(owners(*svc).stats().blocked_queries(), 0);
  EXPECT_TRUE(svc->app_blocked_counts_snapshot().empty());
  EXPECT_EQ(notified(), 0);

  // Seen pairs stay quiet; a new address of a known program is logged.
  svc->poll_live_connections();
  EXPECT_EQ(svc->logs_snapshot().size(), 5u);
  set_rows({row("Mozilla Firefox", "TCP/UDP", {"1.1.1.1", "10.0.0.7", "140.82.1.1"})});
  svc->poll_live_connections();
  ASSERT_EQ(svc->logs_snapshot().size(), 6u);
  EXPECT_EQ(svc->logs_snapshot().front().domain, "140.82.1.1 -> github.com (GitHub)");

  // A reset forgets the pairs: every open one is logged again.
  svc->reset_stats();
  advance(10);
  svc->poll_live_connections();
  const auto again = svc->logs_snapshot();
  // Three, not nine: the reset emptied the log along with the pairs, and the current row holds
  // three addresses.
  ASSERT_EQ(again.size(), 3u);
  EXPECT_DOUBLE_EQ(again.front().timestamp, START + 15);
}

TEST_F(LivePollTest, AnIpv6AddressIsAskedAboutWithoutItsBrackets) {
  auto svc = make_service(q72::Platform::Linux, R"({"blacklist": ["2001:db8::7"]})");
  set_rows({row("Curl", "TCP", {"[2001:db8::7]", "2001:db8::8"})});
  svc->poll_live_connections();
  const auto logs = svc->logs_snapshot();
  ASSERT_EQ(logs.size(), 2u);
  // The first address scanned is the older entry, hence index 1. Its brackets are missing from the
  // logged text as well as from the question put to the filter.
  EXPECT_EQ(logs[1].domain, "2001:db8::7");
  EXPECT_TRUE(logs[1].is_blocked);
  EXPECT_EQ(logs[1].reason, owners(*svc).filter_engine().check_domain("2001:db8::7").second);
  EXPECT_FALSE(logs[0].is_blocked);
}

TEST_F(LivePollTest, ThePollPassesTheBlockedCountsInFirstSeenOrder) {
  auto svc = make_service();
  svc->record_event("z.example", true, "DNS", "Zeta");
  svc->record_event("a.example", true, "DNS", "Alfa");
  svc->record_event("b.example", true, "DNS", "Zeta");
  svc->poll_live_connections();
  // Zeta was recorded first and has two blocks, from z.example and b.example. Sorting by name
  // would put Alfa in front.
  EXPECT_EQ(*seen_counts_, (q72::AppBlockedCounts{{"Zeta", 2}, {"Alfa", 1}}));
}

TEST_F(LivePollTest, AFullLogDropsItsOldestForEachNewPair) {
  auto svc = make_service();
  // Fills the log to its limit with n0 to n399. The two new pairs then push out n0 and n1, which
  // leaves n2 as the oldest.
  for (int i = 0; i < 400; ++i) svc->record_event("n" + std::to_string(i) + ".example", false);
  set_rows({row("Curl", "TCP", {"203.0.113.1", "203.0.113.2"})});
  svc->poll_live_connections();
  const auto logs = svc->logs_snapshot();
  ASSERT_EQ(logs.size(), 400u);
  EXPECT_EQ(logs.front().domain, "203.0.113.2");
  EXPECT_EQ(logs.back().domain, "n2.example");
}

TEST_F(LivePollTest, TerminationRefusalsAndPidTextsThatAreNeverSignalled) {
  auto svc = make_service();
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> pids;
    bool ok;
    std::string message;
    std::optional<std::string> logged;  // the logged command, when one runs
  };
  // The engine's own PID is known only at run time. It is dropped without a word: alone it leaves
  // nothing after the colon of the message, and beside bad texts it is not named.
  const std::string self = std::to_string(::getpid());
  // Protected names and empty PID lists are refused before there is a command, so nothing is
  // logged for them. The last two cases do reach the command log, where kill -15 stands with no
  // PID after it because none passed the checks.
  const std::vector<Case> cases = {
      {"protected, whatever the pids", "Claude AI Masaüstü", {},
       false,
       "'Claude AI Masaüstü' kritik korumalı bir sistem sürecidir. Her koşulda çalışmaya devam etmesi için "
       "sonlandırılması engellendi.",
       std::nullopt},
      {"protected in any case", "Language_server_linux_x64", {"1"}, false,
       "'Language_server_linux_x64' kritik korumalı bir sistem sürecidir. Her koşulda çalışmaya devam etmesi "
       "için sonlandırılması engellendi.",
       std::nullopt},
      {"no pid", "Mozilla Firefox", {}, false, "'Mozilla Firefox' için aktif bir PID bulunamadı.", std::nullopt},
      {"only the engine itself", "Kendisi", {self}, false, "Süreç sonlandırılamadı: ", "kill -15"},
      {"texts that would reach a group or everything", "Kötü", {"-1", "0", "1 2", self}, false,
       "Süreç sonlandırılamadı: PID -1: geçersiz süreç kimliği; PID 0: geçersiz süreç kimliği; "
       "PID 1 2: geçersiz süreç kimliği",
       "kill -15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken afresh for each case, since an earlier case may have added an entry.
    const auto before = svc->command_logs_snapshot().size();
    const auto r = svc->terminate_app_processes(c.name, c.pids);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    const auto cmds = svc->command_logs_snapshot();
    if (!c.logged) {
      EXPECT_EQ(cmds.size(), before);
      continue;
    }
    ASSERT_EQ(cmds.size(), before + 1);
    EXPECT_EQ(cmds.front().action_name, "Uygulama Sonlandır (" + c.name + ")");
    EXPECT_EQ(cmds.front().command, *c.logged);
  }
}

}  // namespace
