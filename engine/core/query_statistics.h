#pragma once
// The query counters, the blocked counts per program and the query log, with
// the saving of the counters into the settings.
//
// Threads: the counters are atomics; the per-program counts, the query log
// and the seen live connections each sit behind a short lock of their own
// and are read as copies. Nothing here notifies: the caller tells the
// listeners.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/core/bounded_log.h"
#include "engine/core/coalescing_worker.h"
#include "engine/core/config_manager.h"
#include "engine/core/constants.h"

namespace q72 {

inline constexpr size_t TRAFFIC_LOG_CAPACITY = 400;
// Least time between two background saves of the counters: a busy resolver
// would otherwise rewrite the settings file hundreds of times a second.
inline constexpr std::chrono::seconds BACKGROUND_SAVE_GAP{5};

class QueryStatistics {
 public:
  // Starts from the counters saved in `config` (setting::TOTAL_QUERIES,
  // BLOCKED_QUERIES, APP_BLOCKED_COUNTS), which it saves back into.
  // `clock` stamps the log entries; `before_background_save` runs on the
  // writer thread before each background save (may be empty).
  QueryStatistics(ConfigManager& config, WallClock clock, std::function<void()> before_background_save);
  QueryStatistics(const QueryStatistics&) = delete;
  QueryStatistics& operator=(const QueryStatistics&) = delete;

  // Counts one decided query and logs it (newest first, a repeat of the
  // newest entry within a second is counted but not logged). Every tenth
  // total the counters are handed to a background writer, which saves at
  // most once every BACKGROUND_SAVE_GAP with the counters of that moment:
  // this never waits on the disk and never notifies.
  void record_event(std::string_view domain, bool is_blocked, std::string_view protocol = "DNS",
                    std::string_view app_name = "Sistem DNS", std::string_view reason = "");
  // Clears counters, per-program counts, the query log and the seen live
  // connections, and saves.
  void reset();

  long long total_queries() const { return total_queries_.load(); }
  long long blocked_queries() const { return blocked_queries_.load(); }
  int block_percentage() const;
  double estimated_data_saved_mb() const;

  std::vector<TrafficLogEntry> logs_snapshot() const;  // newest first
  std::map<std::string, long long> app_blocked_counts_snapshot() const;
  // The same counts in first-seen order, as the program scan lists them.
  AppBlockedCounts app_blocked_counts_in_order() const;
  // For the live-connection poll: an entry at the front of the query log, and
  // the seen-connection set (true when the key was new).
  void add_log_entry(TrafficLogEntry entry);
  bool mark_live_socket_seen(const std::string& key);

  // Saves the counters with the settings now. The background writer, resets
  // and this all go through one lock, each reading the counters afresh, so
  // an older state never lands after a newer one.
  void save();
  // Runs a wanted background save now, without waiting out the gap between
  // saves, and waits until the writer is idle.
  void flush_background_saves();
  // Lets a wanted background save finish, then ends the writer thread; later
  // saves are dropped (save() still writes). Safe to call more than once.
  void stop_background_saves();

 private:
  void save_in_background();

  ConfigManager& config_;
  const WallClock clock_;
  const std::function<void()> before_background_save_;

  std::atomic<long long> total_queries_{0};
  std::atomic<long long> blocked_queries_{0};
  mutable std::mutex app_counts_mu_;
  Json app_blocked_counts_ = Json::object();  // in first-seen order, like the file
  BoundedLog<TrafficLogEntry> logs_{TRAFFIC_LOG_CAPACITY};
  std::mutex seen_mu_;
  std::unordered_set<std::string> seen_live_sockets_;

  std::mutex persist_mu_;
  // Last member: it stops (and finishes a wanted save) before anything it
  // uses goes away.
  CoalescingWorker counter_writer_{[this] { save_in_background(); }, BACKGROUND_SAVE_GAP};
};

}  // namespace q72
