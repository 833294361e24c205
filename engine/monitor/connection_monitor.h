#pragma once
// The programs on this machine and their connections: the live-connection
// poll that logs each new (program, remote address) pair with the filter's
// verdict, ending a program's processes, the self-test, and the interface
// byte counters the window samples.
//
// Threads: the poll, the termination and the self-test run on action
// workers, the GUI thread and the service's first-poll thread at once; they
// keep no state of their own here (the seen connections and the query log
// belong to the statistics), so nothing is locked. The traffic monitor is the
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

class ChangeListeners;
class CommandRunner;
class DnsGuardSupervisor;
class QueryStatistics;
class Resolver;

// The monitor's clock and program scan; tests replace both.
struct ConnectionMonitorDeps {
  // empty: ProcessInspector::scan_active_apps. Tests that run beside the
  // machine's own sockets give one that sees only what they set up.
  AppScanner app_scanner;
  std::function<double()> wall_clock;  // seconds since the epoch, for log entries
};

// The owners the monitor works on, all built before it: the statistics
// (per-program counts, seen connections, the query log), the guard whose
// cheap check starts every poll, the resolver that times the upstreams, the
// logged runner and the listeners.
struct ConnectionMonitorOwners {
  const FilterEngine& filter;
  QueryStatistics& stats;
  DnsGuardSupervisor& dns_guard;
  Resolver& resolver;
  CommandRunner& commands;
  ChangeListeners& listeners;
};

class ConnectionMonitor {
 public:
  ConnectionMonitor(ConnectionMonitorOwners owners, ConnectionMonitorDeps deps)
      : owners_(owners), deps_(std::move(deps)) {}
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
  const ConnectionMonitorOwners owners_;
  const ConnectionMonitorDeps deps_;
  NetworkTrafficMonitor traffic_;
};

}  // namespace q72
