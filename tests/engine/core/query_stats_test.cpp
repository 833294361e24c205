/*
 * Feeds queries to the service through record_event() and checks the totals, the query log, the
 * blocked counts per program and what of these reaches the settings file. A query first has its
 * name normalised, then it is counted, and it gets a log entry unless it repeats the newest one.
 * New entries at a total divisible by ten also hand a save to a background writer, so tests flush
 * before they read the file. The last two tests cover the listeners and the figures derived from
 * the counters.
 */
#include <future>
#include <thread>
#include <stdexcept>

#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using q72::TrafficLogEntry;

class QueryStatsTest : public ServiceFixture {};

TEST_F(QueryStatsTest, NamesAreNormalisedAndLocalNamesNotCounted) {
  struct Case {
    const char* raw;
    const char* logged;  // nullptr: not counted at all
  };
  const Case cases[] = {
      {" Example.COM.. ", "example.com"}, {"Ads.Tracker.NET", "ads.tracker.net"},
      {"LOCALHOST.", nullptr},           {" 127.0.0.1 ", nullptr},
      {"...", nullptr},                  {"   ", nullptr},
  };
  auto svc = make_service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // One service runs through all the cases, so each compares with the counts just before it. A
    // name that is not counted must leave both the total and the log alone.
    const long long before = owners(*svc).stats().total_queries();
    const size_t logged_before = svc->logs_snapshot().size();
    advance(5);
    svc->record_event(c.raw, false);
    if (c.logged == nullptr) {
      EXPECT_EQ(owners(*svc).stats().total_queries(), before);
      EXPECT_EQ(svc->logs_snapshot().size(), logged_before);
    } else {
      EXPECT_EQ(owners(*svc).stats().total_queries(), before + 1);
      EXPECT_EQ(svc->logs_snapshot().front().domain, c.logged);
    }
  }
}

// A query is a repeat when its normalised name and its decision equal those of the newest entry
// and less than a second has passed since that entry. In "A B A" the third query is compared with
// b.com alone, so it gets an entry although a.com was logged 0.2 s earlier.
TEST_F(QueryStatsTest, RepeatFilterComparesOnlyTheNewestEntryWithinASecond) {
  struct Step {
    const char* name;
    bool blocked;
    double at;  // seconds after START; may go back
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    size_t entries;
  };
  // In the last case the entry was made at 10, so the later queries are -5, 0.9 and 1.0 s away
  // from it. The first two are repeats and only the third adds an entry, which makes 2.
  const std::vector<Case> cases = {
      {"same name and decision within half a second", {{"a.com", false, 0}, {"a.com", false, 0.5}}, 1},
      {"allowed then blocked", {{"a.com", false, 0}, {"a.com", true, 0.3}}, 2},
      {"a whole second apart", {{"a.com", false, 0}, {"a.com", false, 1.0}}, 2},
      {"A B A", {{"a.com", false, 0}, {"b.com", false, 0.1}, {"a.com", false, 0.2}}, 3},
      {"different case and dots are the same name", {{"a.com", true, 0}, {"A.Com.", true, 0.2}}, 1},
      {"clock set back counts as a repeat until it passes the entry by a second",
       {{"a.com", false, 10}, {"a.com", false, 5}, {"a.com", false, 10.9}, {"a.com", false, 11.0}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = make_service();
    for (const auto& s : c.steps) {
      set_now(START + s.at);
      svc->record_event(s.name, s.blocked);
    }
    // A repeat is left out of the log but still counted, so the total equals the number of steps.
    EXPECT_EQ(owners(*svc).stats().total_queries(), static_cast<long long>(c.steps.size()));
    EXPECT_EQ(svc->logs_snapshot().size(), c.entries);
  }
}

TEST_F(QueryStatsTest, EntriesCarryTheirFieldsAndDefaultReasons) {
  auto svc = make_service();
  svc->record_event("ads.example", true);
  advance(2);
  svc->record_event("clean.example", false, "DNS/DoH");
  advance(2);
  svc->record_event("tracker.example", true, "DNS Filtre", " Fire Fox", "Reklam Ağı");

  // Newest first: logs[2] is the first query, made at START, and logs[0] the third, 4 s later.
  // Without a reason given, the text depends on the decision, so a blocked and an allowed query
  // get different defaults.
  const auto logs = svc->logs_snapshot();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2].reason, "Q72 DNS Torvelı");
  EXPECT_EQ(logs[2].protocol, "DNS");
  EXPECT_EQ(logs[2].app_name, "Sistem DNS");
  EXPECT_DOUBLE_EQ(logs[2].timestamp, START);
  EXPECT_EQ(logs[1].reason, "Temiz Trafik");
  EXPECT_EQ(logs[1].protocol, "DNS/DoH");
  EXPECT_FALSE(logs[1].is_blocked);
  EXPECT_EQ(logs[0].reason, "Reklam Ağı");
  EXPECT_EQ(logs[0].app_name, " Fire Fox");  // the program name is kept as given
  EXPECT_DOUBLE_EQ(logs[0].timestamp, START + 4);

  EXPECT_EQ(owners(*svc).stats().blocked_queries(), 2);
  // Only blocked queries are counted per program, so the allowed clean.example adds nothing here.
  const std::map<std::string, long long> want = {{" Fire Fox", 1}, {"Sistem DNS", 1}};
  EXPECT_EQ(svc->app_blocked_counts_snapshot(), want);
}

// All 405 names differ, so none is dropped as a repeat. The log loses its five oldest, n0 to n4,
// while the total keeps counting them.
TEST_F(QueryStatsTest, QueryLogKeepsTheNewest400) {
  auto svc = make_service();
  for (int i = 0; i < 405; ++i) svc->record_event("n" + std::to_string(i) + ".example", false);
  const auto logs = svc->logs_snapshot();
  ASSERT_EQ(logs.size(), 400u);
  EXPECT_EQ(logs.front().domain, "n404.example");
  EXPECT_EQ(logs.back().domain, "n5.example");
  EXPECT_EQ(owners(*svc).stats().total_queries(), 405);
}

TEST_F(QueryStatsTest, EverySerialIsNewAndGrowsPastDropsResetsAndPolledEntries) {
  // The window tells a new newest entry by its serial; an entry equal in
  // every field, or one made after a reset, must still get a new one.
  auto svc = make_service();
  std::vector<std::uint64_t> newest;
  const auto note_newest = [&] { newest.push_back(svc->logs_snapshot().front().serial); };
  svc->record_event("same.example", false);
  note_newest();
  // Without this step the second query would be a repeat within the second, no entry would be made
  // and the same serial would be noted twice.
  advance(2);
  svc->record_event("same.example", false);
  note_newest();
  // 401 entries are more than the log holds, so both same.example entries have been dropped by the
  // time the next serial is noted.
  for (int i = 0; i < 401; ++i) svc->record_event("n" + std::to_string(i) + ".example", true);
  note_newest();
  // The reset empties the log, so the next serial cannot be derived from an entry still there. The
  // polled entry comes in by add_log_entry() instead of record_event() and must draw from the same
  // growing sequence.
  svc->reset_stats();
  TrafficLogEntry polled;
  polled.domain = "10.0.0.1";
  svc->add_log_entry(polled);
  note_newest();
  svc->record_event("same.example", false);
  note_newest();
  for (std::size_t i = 1; i < newest.size(); ++i) EXPECT_GT(newest[i], newest[i - 1]) << i;
  const auto logs = svc->logs_snapshot();
  EXPECT_GT(logs[0].serial, logs[1].serial);  // newest first, in serial order too
}

TEST_F(QueryStatsTest, CountersAreSavedAtEveryTenthTotalCountingFromTheSavedOne) {
  auto svc = make_service(q72::Platform::Linux,
                          R"({"total_queries": 7, "blocked_queries": 1, "app_blocked_counts": {"Sistem DNS": 1}})");
  // The flush comes first because saves run in the background: without it the file could still
  // hold the older total and the checks would depend on timing.
  auto saved_total = [&] {
    svc->flush_background_saves();
    return saved_config()["total_queries"].get<long long>();
  };
  int n = 0;
  // Each call uses a name of its own, so it is never a repeat although the clock moves by only
  // 0.01 s.
  auto fresh = [&](bool blocked = false) {
    advance(0.01);
    svc->record_event("q" + std::to_string(n++) + ".example", blocked);
  };

  fresh();
  fresh();
  EXPECT_EQ(saved_total(), 7);
  fresh(true);  // total 10
  EXPECT_EQ(saved_total(), 10);
  EXPECT_EQ(saved_config()["blocked_queries"], 2);

  for (int i = 0; i < 9; ++i) fresh();  // total 19
  EXPECT_EQ(saved_total(), 10);
  // The name n - 1 is the one fresh() used last, also allowed, so this is a repeat. The total
  // passes 20 without a save, and the next chance is 30.
  svc->record_event("q" + std::to_string(n - 1) + ".example", false);  // total 20, a repeat: no save
  EXPECT_EQ(saved_total(), 10);
  for (int i = 0; i < 9; ++i) fresh(true);  // total 29
  EXPECT_EQ(saved_total(), 10);
  fresh(true);  // total 30
  EXPECT_EQ(saved_total(), 30);
  const auto cfg = saved_config();
  // One from the saved file, one at total 10, nine up to total 29 and one at total 30 make 12.
  EXPECT_EQ(cfg["blocked_queries"], 12);
  EXPECT_EQ(cfg["app_blocked_counts"], nlohmann::json({{"Sistem DNS", 12}}));
}

TEST_F(QueryStatsTest, BurstOfQueriesNeverWaitsForTheDiskAndOnlyTheLatestIsWritten) {
  // `entered` tells the test that the writer is inside its first save, and `released` keeps it
  // there until the burst is over.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> saves{0};
  before_save = [&] {
    // Only the first save is held. Later ones pass straight through, which also keeps set_value()
    // from being called twice, as that would throw.
    if (saves.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();
    }
  };
  auto svc = make_service();
  for (int i = 0; i < 10; ++i) svc->record_event("a" + std::to_string(i) + ".example", false);
  // The writer now holds the save of total 10.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the tenth total handed no save to the background writer";

  auto burst = std::async(std::launch::async, [&] {
    for (int i = 0; i < 500; ++i) svc->record_event("b" + std::to_string(i) + ".example", i % 3 == 0);
  });
  const auto status = burst.wait_for(std::chrono::seconds(20));
  // The writer is let go before the status is checked. If record_event() did wait for it, leaving
  // the test here first would hang, because the future of std::async waits for its thread when
  // destroyed.
  release.set_value();
  ASSERT_EQ(status, std::future_status::ready) << "record_event waited for the settings writer";

  svc->flush_background_saves();
  // The burst takes the total from 10 to 510 and so asks for a save at 20, 30 and on to 510.
  // Requests waiting behind the held save are merged, and the one write that follows carries the
  // latest counters.
  EXPECT_LE(saves.load(), 2);  // the held save and one for all 50 requests behind it
  const auto cfg = saved_config();
  EXPECT_EQ(cfg["total_queries"], 510);
  // Only the burst blocks queries: i = 0, 3, ... 498 gives 167.
  EXPECT_EQ(cfg["blocked_queries"], 167);
}

TEST_F(QueryStatsTest, ConcurrentRecordersAndReadersLoseNoCount) {
  auto svc = make_service();
  std::atomic<bool> done{false};
  // Reads and notifies without pause while the recorders write. `done` is set only after they have
  // all been joined, so the two sides overlap for the whole run.
  std::thread reader([&] {
    while (!done) {
      (void)svc->logs_snapshot();
      (void)svc->app_blocked_counts_snapshot();
      (void)svc->block_percentage();
      (void)svc->is_effectively_active();
      svc->notify();
    }
  });
  std::vector<std::thread> recorders;
  for (int t = 0; t < 4; ++t) {
    recorders.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        svc->record_event("t" + std::to_string(t) + "-" + std::to_string(i) + ".example", i % 2 == 0, "DNS",
                          "App" + std::to_string(t % 2));
    });
  }
  for (auto& r : recorders) r.join();
  done = true;
  reader.join();

  EXPECT_EQ(owners(*svc).stats().total_queries(), 8000);
  EXPECT_EQ(owners(*svc).stats().blocked_queries(), 4000);
  // Threads 0 and 2 report as App0, 1 and 3 as App1, and each blocks 1000 of its 2000 queries.
  // Every name is unique, so a wrong sum means a lost or doubled count.
  const std::map<std::string, long long> want = {{"App0", 2000}, {"App1", 2000}};
  EXPECT_EQ(svc->app_blocked_counts_snapshot(), want);
  EXPECT_EQ(svc->logs_snapshot().size(), q72::TRAFFIC_LOG_CAPACITY);
  svc->cleanup();
  EXPECT_EQ(saved_config()["total_queries"], 8000);
}

TEST_F(QueryStatsTest, ResetClearsEverythingSavesAndLeavesAnEchoInTheCommandLog) {
  auto svc = make_service();
  svc->run_logged_command("Önceki Komut", {"true"});
  for (int i = 0; i < 4; ++i) {
    advance(2);
    svc->record_event("x.example", i % 2 == 0, "DNS", "Firefox");
  }
  // The first sighting of a socket returns true. The same call returning true again after the
  // reset shows that the socket was forgotten.
  ASSERT_TRUE(svc->mark_live_socket_seen("Firefox:1.2.3.4"));
  const int before = notified();

  svc->reset_stats();

  EXPECT_EQ(owners(*svc).stats().total_queries(), 0);
  EXPECT_EQ(owners(*svc).stats().blocked_queries(), 0);
  EXPECT_TRUE(svc->app_blocked_counts_snapshot().empty());
  EXPECT_TRUE(svc->logs_snapshot().empty());
  EXPECT_TRUE(svc->mark_live_socket_seen("Firefox:1.2.3.4"));  // the seen set was emptied
  const auto cfg = saved_config();
  EXPECT_EQ(cfg["total_queries"], 0);
  EXPECT_EQ(cfg["blocked_queries"], 0);
  EXPECT_EQ(cfg["app_blocked_counts"], nlohmann::json::object());

  const auto cmds = svc->command_logs_snapshot();
  ASSERT_EQ(cmds.size(), 2u);  // the command log is not cleared
  EXPECT_EQ(cmds[0].action_name, "İstatistik Sıfırlama");
  EXPECT_EQ(cmds[0].command, "echo Tüm istatistikler ve loglar sıfırlandı.");
  EXPECT_EQ(cmds[0].returncode, 0);
  EXPECT_EQ(cmds[0].stdout_text, "Tüm istatistikler ve loglar sıfırlandı.");
  EXPECT_EQ(cmds[1].action_name, "Önceki Komut");
  EXPECT_EQ(notified() - before, 2);  // once by the runner, once by the reset
}

TEST_F(QueryStatsTest, ListenersRunInOrderPastThrowingOnesAndNewOnesJoinTheNextRound) {
  auto svc = make_service();
  std::vector<std::string> calls;
  auto a = [&] { calls.push_back("A"); };
  svc->add_listener(a);
  svc->add_listener([] { throw std::runtime_error("broken window"); });
  svc->add_listener([] { throw 42; });
  svc->add_listener([&] { calls.push_back("B"); });
  svc->add_listener(a);  // added twice, called twice
  bool added = false;
  // Adds a listener from inside a running round, once only. The call must not block, and the round
  // under way must not pick up the newcomer: "late" is missing from the first round and comes last
  // in the second.
  svc->add_listener([&] {
    if (added) return;
    added = true;
    svc->add_listener([&] { calls.push_back("late"); });
  });

  svc->notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "A"}));
  calls.clear();
  svc->notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "A", "late"}));
}

TEST_F(QueryStatsTest, PercentageIsCutAndCappedAndSavedDataIsRounded) {
  struct Case {
    long long total, blocked;
    int pct;
    double mb;
  };
  // The percentage is cut and stops at 100: 3 of 7 is 42.86 and gives 42, 9 of 5 would be 180. The
  // data saved is 0.15 MB per blocked query and has no such cap, so those 9 still give 1.35. A
  // total of 0 gives 0.
  const Case cases[] = {
      {0, 0, 0, 0.0}, {7, 3, 42, 0.45}, {3, 2, 66, 0.3}, {5, 9, 100, 1.35}, {1, 1, 100, 0.15}, {10, 7, 70, 1.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocked) + " of " + std::to_string(c.total));
    // Counters as a start would find them saved.
    TempDir dir;
    q72::ConfigManager config(dir.path());
    config.set("total_queries", c.total);
    config.set("blocked_queries", c.blocked);
    // Built after the two counters are set, because it takes its starting values from the
    // settings; no query is recorded here.
    const q72::QueryStatistics stats(config, [] { return START; }, {});
    EXPECT_EQ(stats.total_queries(), c.total);
    EXPECT_EQ(stats.block_percentage(), c.pct);
    EXPECT_DOUBLE_EQ(stats.estimated_data_saved_mb(), c.mb);
  }
}

}  // namespace
}  // namespace q72test
