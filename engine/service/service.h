#pragma once
// The engine's composition: it builds the owners of the engine's state in
// order (each takes the ones built before it by reference; see the members
// below), answers the few calls that go up (EngineEvents), runs the use
// cases that span owners (protection on/off and the pause, the emergency
// reset, the list edits and the options) and keeps the other operations the
// desktop interface calls, each handed to its owner. The interface creates
// it once and keeps it for the whole run; the engine loop thread, the
// action workers, the GUI thread and, at the start, the first
// live-connection poll's thread all work on it.
//
// Threads: each owner holds its own short locks and hands out copies;
// listeners are never called with a lock held.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/action_result.h"
#include "engine/core/change_listeners.h"
#include "engine/core/config_manager.h"
#include "engine/core/constants.h"
#include "engine/core/engine_events.h"
#include "engine/core/engine_loop.h"
#include "engine/core/platform.h"
#include "engine/core/protection_switch.h"
#include "engine/core/query_statistics.h"
#include "engine/core/status_endpoint.h"
#include "engine/dns/local_servers.h"
#include "engine/dns/resolver.h"
#include "engine/filter/filter_engine.h"
#include "engine/monitor/connection_monitor.h"
#include "engine/service/engine_api.h"
#include "engine/sysnet/active_network.h"
#include "engine/sysnet/command_runner.h"
#include "engine/sysnet/dns_guard.h"
#include "engine/sysnet/dns_guard_supervisor.h"
#include "engine/sysnet/host_network.h"
#include "engine/vpn/tunnel_control.h"

namespace q72 {


// How a service is built. The program uses the defaults; tests point the
// settings folder at a temporary one, pick the platform whose commands they
// check and drive the clock by hand.
struct ServiceOptions {
  std::filesystem::path config_dir;            // empty: CONFIG_DIR
  Platform platform = HOST_PLATFORM;
  WallClock wall_clock;                        // empty: wall_time_now
  std::vector<std::string> root_helper_cmd;    // empty: ROOT_HELPER_CMD
  std::function<void()> before_background_save;  // runs on the writer thread before each save
  DnsGuardTimings dns_guard_timings;
  // empty: ProcessInspector::scan_active_apps. Tests that run beside the
  // machine's own sockets give one that sees only what they set up. The
  // first poll calls it on a thread of its own.
  AppScanner app_scanner;
  ServerLimits server_limits;
  std::optional<bool> engine_is_root;            // empty: the effective user id decides
  // A DNS guard sends the system's DNS to 127.0.0.1:5354, so it is started
  // only while this engine's own DNS listeners hold that address: with them
  // closed, whatever holds it (another copy of the program, another user's
  // program) would get the system's queries, and the guard's end would take
  // away a redirect that copy depends on. Tests of the supervisor, which
  // play the guard with stand-ins and open no listeners, switch it off.
  bool dns_guard_needs_own_listeners = true;
  // Monotonic seconds that answer-cache entries age by; empty:
  // dns_cache_clock_now. Tests move it by hand instead of sleeping.
  std::function<double()> cache_clock;
};

// The tests' way to the owners below (tests/support/service_owners.h); the
// service's own interface hands none of them out.
template <class Service>
struct ServiceOwners;

// The window's interface (engine_api.h) is implemented by the operations
// below: those marked override were written for it, the others of the same
// names (set_enabled, toggle_wireguard, logs_snapshot …) are the service's
// own under their owners' headings.
class Q72AdBlockService : public EngineApi, private EngineEvents {
 public:
  // Loads (and migrates, and saves) the settings, builds the filter, reads the
  // start values, clears what older versions left behind, starts the first
  // live-connection poll and registers cleanup() for the process exit.
  // Throws when the settings folder cannot be made or a start value has no
  // usable form; nothing is registered then.
  Q72AdBlockService();
  explicit Q72AdBlockService(ServiceOptions options);
  ~Q72AdBlockService();
  Q72AdBlockService(const Q72AdBlockService&) = delete;
  Q72AdBlockService& operator=(const Q72AdBlockService&) = delete;

  // Stops the DNS guard, closes the pooled upstream connections, stops the
  // engine loop (its thread joined within LOOP_STOP_WAIT) and saves the
  // counters with the settings. Idempotent. Registered for the process exit
  // as well, where it runs only when nobody ran it before (a quit through the
  // window or a signal has already cleaned up).
  void cleanup();
  // The constructor's first live-connection poll, so the traffic table starts
  // with the connections that really exist. It runs on a thread of its own:
  // its listing can take seconds, and the resolver must not wait for it.
  void seed_initial_activity();
  // True once that poll has ended, false when `limit` passes first.
  bool wait_for_initial_poll(std::chrono::milliseconds limit) const;

  // ---- Query statistics and change listeners (engine/core/query_statistics.h,
  //      change_listeners.h; engine/service/stats_operations.cpp)

  // Counts one decided query and logs it (QueryStatistics::record_event):
  // never waits on the disk and never notifies.
  void record_event(std::string_view domain, bool is_blocked, std::string_view protocol = "DNS",
                    std::string_view app_name = "Sistem DNS", std::string_view reason = "");
  // Clears counters, per-program counts, the query log and the seen live
  // connections, saves, logs an echo line and notifies.
  void reset_stats();
  int block_percentage() const;
  double estimated_data_saved_mb() const;

  // Listeners take no arguments and may be called on any thread; they must
  // only hand work to their own thread. There is no removal.
  void add_listener(std::function<void()> cb);
  // Calls every listener, in registration order, on this thread; a throwing
  // listener is skipped.
  void notify();

  std::vector<TrafficLogEntry> logs_snapshot() const;  // newest first
  std::map<std::string, long long> app_blocked_counts_snapshot() const;
  // The same counts in first-seen order, as the program scan lists them.
  AppBlockedCounts app_blocked_counts_in_order() const;
  // For the live-connection poll: an entry at the front of the query log, and
  // the seen-connection set (true when the key was new).
  void add_log_entry(TrafficLogEntry entry);
  bool mark_live_socket_seen(const std::string& key);
  // Runs a wanted background save now, without waiting out the gap between
  // saves, and waits until the writer is idle.
  void flush_background_saves();

  // ---- Protection state and timed pause (engine/core/protection_switch.h;
  //      engine/service/protection_operations.cpp)

  ActionResult set_enabled(bool enabled);
  // minutes > 0 pauses for that long from now (replacing a running pause);
  // minutes <= 0 resumes.
  ActionResult pause_protection(int minutes);
  bool is_paused() const;
  int pause_remaining_seconds() const;
  // The filter decision's question: on, and not paused. Clears a pause that
  // has run out (nothing else: no notification, no save, no command).
  bool is_effectively_active();

  // ---- Command runner and command log (engine/sysnet/command_runner.h)
  CommandExecLog run_logged_command(const std::string& action_name, const std::vector<std::string>& cmd,
                                    bool use_pkexec = false, int timeout = DEFAULT_COMMAND_TIMEOUT_S);
  std::vector<CommandExecLog> command_logs_snapshot() const;  // newest first
  void clear_command_logs();
  // A record that no command run made: into the in-memory log only, and
  // nobody is told (CommandRunner::add).
  void add_command_log(CommandExecLog record);

  // ---- DNS guard supervisor (engine/sysnet/dns_guard_supervisor.h)
  ActionResult start_dns_guard();
  void stop_dns_guard();
  void check_dns_guard();

  // ---- Host network settings (engine/sysnet/host_network.h)
  ActionResult apply_dns_and_mtu_settings(std::optional<int> mtu = std::nullopt);
  ActionResult restore_automatic_dns();
  // The resolver's answers, then the host's own cache: silent and best
  // effort.
  void flush_dns_cache();
  const DnsProfile& selected_dns_profile() const;
  ActiveNetworkInfo get_active_network_info();
  // Takes down everything the engine changed on the host: the DNS guard,
  // the tunnel, the kill switch, a pause, the proxy and the DNS settings,
  // and protection for this session (the stored switch untouched), with the
  // reason in the command log when it was on: the reset leaves nothing that
  // filters. Every step runs even after one failed; the message says which
  // did not (engine/service/emergency_reset_operation.cpp).
  ActionResult emergency_reset_network();
  int current_mtu() const { return host_network_->current_mtu(); }

  // ---- The resolver, the engine loop and its local servers
  //      (engine/service/dns_operations.cpp; the owners are Resolver and
  //      LocalServers in engine/dns, EngineLoop in engine/core)

  static constexpr std::chrono::milliseconds LOOP_STOP_WAIT = EngineLoop::STOP_WAIT;

  // Starts the engine loop thread, which opens the status endpoint
  // (127.0.0.1:8554) and the DNS listeners (127.0.0.1:5354, UDP and TCP);
  // when protection is on, starts the DNS guard's start-up thread; writes
  // the dnsmasq configuration. Returns without waiting for the listeners.
  // Does nothing while the loop thread runs.
  void start_background_servers();
  // True once the loop has tried every listener (whether or not they
  // opened), false when `limit` passes first or no loop runs.
  bool wait_for_servers(std::chrono::milliseconds limit);
  bool engine_loop_running() const;
  // True while this engine's DNS listeners (UDP and TCP on 127.0.0.1:5354)
  // are open; waits up to `limit` for a loop that is still opening them.
  bool dns_listeners_open(std::chrono::milliseconds limit);
  // Stops the loop, waits up to `limit` for its thread and joins it, then
  // closes the listeners. False (and nothing closed) when the thread did not
  // end in time. A later start_background_servers opens everything afresh.
  bool stop_background_servers(std::chrono::milliseconds limit = LOOP_STOP_WAIT);
  // Resolver::measure_upstream_latency, for the self-test.
  double measure_upstream_dns_latency();

  // ---- Status endpoint (engine/core/status_endpoint.h;
  //      engine/service/status_operations.cpp)

  // The current values; ending a lapsed pause on the way, and noticing a
  // DNS guard that has ended (check_dns_guard).
  IpcStatus ipc_status();
  // The window's hook for the endpoint's show request.
  void set_on_show_requested(std::function<void()> cb);

  // ---- Traffic and process monitoring (engine/monitor/)

  void poll_live_connections();
  ActionResult terminate_app_processes(const std::string& app_display_name, const std::vector<std::string>& pids);
  SelfTestReport run_self_test();

  // ---- Tunnel profile, WARP provisioning, tunnel and kill-switch switches
  //      (TunnelControl, engine/vpn/; delegated in
  //      engine/service/tunnel_operations.cpp)

  WireGuardProfileInfo get_wireguard_profile_info();
  bool has_valid_wireguard_conf();
  ActionResult import_wireguard_conf(const std::string& src_path);
  ActionResult provision_cloudflare_warp();
  ActionResult toggle_wireguard(bool enable, const std::string& custom_conf = "");
  ActionResult toggle_killswitch(bool enable);

  // ---- The rest of the window's interface (engine/service/status_snapshot.cpp,
  //      settings_operations.cpp; the scan and the traffic sample in
  //      monitor_operations.cpp, the listener in stats_operations.cpp)

  EngineStatus status() override;
  UserLists user_lists() const override;
  SettingsChoices settings_choices() const override;
  std::vector<ScannedApp> scan_apps() override;
  ChangeListenerId add_change_listener(std::function<void()> cb) override;
  void remove_change_listener(ChangeListenerId id) override;
  void sample_traffic() override;
  bool choose_dns_profile(const std::string& key) override;
  bool set_options(const OptionChoices& options) override;
  bool add_to_list(UserList list, const std::string& entry) override;
  bool remove_from_list(UserList list, const std::string& entry) override;
  bool add_split_tunnel_address(const std::string& address) override;
  RuleUpdateResult update_online_rules() override;

  // ---- Environment of this service
  Platform platform() const { return platform_; }
  double now() const { return wall_clock_(); }
  const std::filesystem::path& config_dir() const { return config_dir_; }
  const std::filesystem::path& command_log_file() const { return commands_.log_file(); }
  const std::filesystem::path& wg_conf_file() const { return wg_conf_file_; }
  const std::vector<std::string>& root_helper_cmd() const { return root_helper_cmd_; }

 private:
  // EngineEvents: what the owners below ask of the composition.
  IpcStatus current_status() override { return ipc_status(); }
  bool own_dns_listeners_open(std::chrono::milliseconds limit) override { return dns_listeners_open(limit); }

  void cleanup_at_exit();
  void finish_initial_poll();
  friend void run_service_exit_cleanups();
  std::atomic<bool> cleanup_ran_{false};

  // Declared first: the settings store below is built from them.
  const Platform platform_;
  const WallClock wall_clock_;
  const std::filesystem::path config_dir_;
  const std::filesystem::path wg_conf_file_;
  const std::vector<std::string> root_helper_cmd_;

  // Each owner below takes the ones above it by reference, so this is also
  // the order they are built in; the listeners early, since every later
  // owner may notify.
  ConfigManager config_;
  FilterEngine filter_engine_;
  ChangeListeners listeners_;
  QueryStatistics stats_;
  ProtectionSwitch protection_;
  StatusEndpoint status_endpoint_;
  CommandRunner commands_;
  // Also asks the service (EngineEvents) whether the listeners below are
  // open. The destructor joins the guard's start-up threads and stops the
  // guard before any owner it works on goes away.
  DnsGuardSupervisor dns_guard_;
  const std::unique_ptr<HostNetwork> host_network_;

  // The engine loop: every listener, upstream query and the DoH pool live
  // on it. Its thread is joined (bounded first, then for as long as a stuck
  // handler needs) before anything goes away.
  EngineLoop engine_loop_;
  Resolver resolver_;
  LocalServers local_servers_;
  TunnelControl tunnel_;
  ConnectionMonitor monitor_;
  // The first poll works on the owners above. Declared last, so that even a
  // constructor that fails after starting it waits for it before they go.
  std::shared_future<void> initial_poll_;

  template <class Service>
  friend struct ServiceOwners;
};

}  // namespace q72
