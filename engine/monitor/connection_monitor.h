#pragma once
// The programs on this machine and their connections: the live-connection
// poll that logs each new (program, remote address) pair with the filter's
// verdict, ending a program's processes, the self-test, and the interface
// byte counters the window samples.
//
// Threads: the poll, the termination and the self-test run on action
// workers and the GUI thread at once; they keep no state of their own here
// (the seen connections and the query log belong to the statistics, reached
// through the callbacks), so nothing is locked. The traffic monitor is the
// GUI thread's alone.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/action_result.h"
#include "engine/core/constants.h"
#include "engine/filter/filter_engine.h"
#include "engine/monitor/process_inspector.h"
#include "engine/monitor/self_test_report.h"
#include "engine/monitor/traffic_monitor.h"

namespace q72 {

// The scan of programs with sockets that the live-connection poll runs.
using AppScanner = std::function<std::vector<ScannedApp>(const AppBlockedCounts&)>;

// What the connection monitor uses of the rest of the engine.
struct ConnectionMonitorDeps {
  // empty: ProcessInspector::scan_active_apps. Tests that run beside the
  // machine's own sockets give one that sees only what they set up.
  AppScanner app_scanner;
  std::function<double()> wall_clock;  // seconds since the epoch, for log entries
  // The cheap check of the DNS guard, run at the start of every poll.
  std::function<void()> check_dns_guard;
  // The per-program blocked counts in first-seen order, as the scan lists them.
  std::function<AppBlockedCounts()> app_blocked_counts;
  // True when the (program:address) key was not seen before, and marks it.
  std::function<bool(const std::string& key)> mark_live_socket_seen;
  // Puts an entry at the front of the query log (counting nothing).
  std::function<void(TrafficLogEntry entry)> add_log_entry;
  // Counts and logs one decided query, like one that came from a client.
  std::function<void(std::string_view domain, bool is_blocked, std::string_view protocol,
                     std::string_view app_name, std::string_view reason)>
      record_query;
  // Times the DNS profile's upstreams and gives the latency in ms (blocks
  // for up to a few seconds).
  std::function<double()> measure_upstream_latency;
  // Runs a command through the logged runner with its defaults.
  std::function<CommandExecLog(const std::string& action_name, const std::vector<std::string>& cmd)> log_command;
  // Tells the change listeners.
  std::function<void()> notify;
};

class ConnectionMonitor {
 public:
  ConnectionMonitor(const FilterEngine& filter, ConnectionMonitorDeps deps) : filter_(filter), deps_(std::move(deps)) {}
  ConnectionMonitor(const ConnectionMonitor&) = delete;
  ConnectionMonitor& operator=(const ConnectionMonitor&) = delete;

  // live_connections.cpp: runs the lost-guard check, scans the programs and
  // logs each (program, remote address) pair not seen before once, with the
  // filter's verdict on the address's owner. Counts nothing, notifies nobody.
  void poll_live_connections();
  // The scan the poll uses (the given scanner, or the real one).
  std::vector<ScannedApp> scan_apps() const;
  // app_termination.cpp: sends SIGTERM to each listed process (never to the
  // engine's own, never to a PID text that is not a plain positive number),
  // then logs the same request as a `kill -15` command. Protected programs
  // and an empty list are refused before anything is sent.
  ActionResult terminate_app_processes(const std::string& app_display_name, const std::vector<std::string>& pids);
  // self_test.cpp: the ten test names through the filter, each recorded like
  // a query; the upstream latency; a summary line in the command log. Blocks
  // for a few seconds: action worker threads only.
  SelfTestReport run_self_test();

  // Sampled by the window's tick; GUI thread only.
  NetworkTrafficMonitor& traffic() { return traffic_; }

 private:
  const FilterEngine& filter_;
  const ConnectionMonitorDeps deps_;
  NetworkTrafficMonitor traffic_;
};

}  // namespace q72
