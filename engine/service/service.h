#pragma once
// The engine's one service object: settings, counters, the query and command
// logs, change listeners and the protection state. The desktop interface
// creates it once and keeps it for the whole run; the engine loop thread, the
// action workers and the GUI thread all work on it.
//
// Threads: counters and flags are atomics; every container sits behind a
// short lock of its own and is read as a copy; listeners are never called
// with a lock held.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "common/process.h"
#include "engine/core/action_result.h"
#include "engine/core/bounded_log.h"
#include "engine/core/coalescing_worker.h"
#include "engine/core/config_manager.h"
#include "engine/core/connection_slots.h"
#include "engine/core/constants.h"
#include "engine/core/platform.h"
#include "engine/core/status_endpoint.h"
#include "engine/core/engine_loop.h"
#include "engine/dns/local_servers.h"
#include "engine/dns/resolver.h"
#include "engine/filter/filter_engine.h"
#include "engine/monitor/process_inspector.h"
#include "engine/monitor/self_test_report.h"
#include "engine/monitor/traffic_monitor.h"
#include "engine/sysnet/active_network.h"
#include "engine/sysnet/dns_guard.h"
#include "engine/vpn/wireguard_profile.h"

namespace q72 {

inline constexpr size_t TRAFFIC_LOG_CAPACITY = 400;
inline constexpr size_t COMMAND_LOG_CAPACITY = 250;
inline constexpr int DEFAULT_COMMAND_TIMEOUT_S = 20;
// Least time between two background saves of the counters: a busy resolver
// would otherwise rewrite the settings file hundreds of times a second.
inline constexpr std::chrono::seconds BACKGROUND_SAVE_GAP{5};

// Wall-clock seconds since the epoch, with fraction.
using WallClock = std::function<double()>;
// The scan of programs with sockets that the live-connection poll runs.
using AppScanner = std::function<std::vector<ScannedApp>(const AppBlockedCounts&)>;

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
  // machine's own sockets give one that sees only what they set up.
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

class Q72AdBlockService {
 public:
  // Loads (and migrates, and saves) the settings, builds the filter, reads the
  // start values, clears what older versions left behind, takes the first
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
  // with the connections that really exist.
  void _seed_initial_activity();

  // ---- Query statistics and change listeners (engine/core/query_stats.cpp)

  // Counts one decided query and logs it (newest first, a repeat of the
  // newest entry within a second is counted but not logged). Every tenth
  // total the counters are handed to a background writer, which saves at
  // most once every BACKGROUND_SAVE_GAP with the counters of that moment:
  // this never waits on the disk and never notifies.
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
  void _notify();

  std::vector<TrafficLogEntry> logs_snapshot() const;  // newest first
  std::map<std::string, long long> app_blocked_counts_snapshot() const;
  // The same counts in first-seen order, as the program scan lists them.
  AppBlockedCounts app_blocked_counts_in_order() const;
  // For the live-connection poll: an entry at the front of the query log, and
  // the seen-connection set (true when the key was new).
  void _add_log_entry(TrafficLogEntry entry);
  bool _mark_live_socket_seen(const std::string& key);
  // Runs a wanted background save now, without waiting out the gap between
  // saves, and waits until the writer is idle.
  void flush_background_saves();

  // ---- Protection state and timed pause (engine/core/protection_state.cpp)

  ActionResult set_enabled(bool enabled);
  // minutes > 0 pauses for that long from now (replacing a running pause);
  // minutes <= 0 resumes.
  ActionResult pause_protection(int minutes);
  bool is_paused() const;
  int pause_remaining_seconds() const;
  // The filter decision's question: on, and not paused. Clears a pause that
  // has run out (nothing else: no notification, no save, no command).
  bool is_effectively_active();

  // ---- Command runner (engine/sysnet/command_runner.cpp)

  // Runs an argument vector (no shell) with a time limit and records the
  // outcome: in the command log (250, newest first), in COMMAND_LOG_FILE and
  // to the listeners. Never throws; time-out is code 124, any failure to run 1.
  CommandExecLog run_logged_command(const std::string& action_name, const std::vector<std::string>& cmd,
                                    bool use_pkexec = false, int timeout = DEFAULT_COMMAND_TIMEOUT_S);
  std::vector<CommandExecLog> command_logs_snapshot() const;  // newest first
  void clear_command_logs();
  // A record that did not come from the runner (the DNS guard supervisor's);
  // it goes to the in-memory log only.
  void _add_command_log(CommandExecLog record);
  // Windows counts as root; elsewhere an effective user id of 0 (or what the
  // options said, for tests of the unprivileged roads).
  bool _engine_is_root() const;

  // ---- DNS guard supervisor (engine/sysnet/dns_guard.cpp)
  //
  // The guard is the helper's dns-guard child, run as root (through pkexec
  // when the engine is not root). Its first output line says whether it is
  // ready; its standard input is its lifetime.

  // Starts the guard unless one runs and waits (bounded) for its first line.
  // Serialised with other starts and stops; records the attempt in the
  // command log and notifies.
  ActionResult start_dns_guard();
  // The start itself, with _dns_guard_lock held; `attempted` tells whether a
  // child was launched (or tried) and recorded, which the caller announces.
  ActionResult _start_dns_guard_locked(bool& attempted);
  // Closes the guard's input and waits for its own clean-up (bounded); kills
  // it only when it does not end, and a refused kill (a root guard) is left
  // to end on its closed input. Never throws.
  void stop_dns_guard();
  // Cheap and non-blocking, for every tick of the window: when protection is
  // on and the guard has ended by itself, protection goes off, the loss is
  // recorded and the listeners are told.
  void check_dns_guard();
  // Body of the DNS-guard start-up thread: after a short delay starts the
  // guard; switches protection off when that fails, and stops the guard when
  // protection was switched off meanwhile. Never throws.
  void _startup_dns_guard();
  // Runs _startup_dns_guard on a thread of its own. The program never waits
  // for it; a service that is destroyed waits for it first.
  void _launch_dns_guard_startup_thread();

  // ---- Host DNS and MTU settings (engine/sysnet/host_dns_settings.cpp)
  ActionResult apply_dns_and_mtu_settings(std::optional<int> mtu = std::nullopt);
  ActionResult restore_automatic_dns();
  void flush_dns_cache();
  // The DNS_PROFILES entry named by the dns_profile setting, else the
  // failover profile (also when the setting is missing).
  const DnsProfile& _selected_dns_profile() const;
  // engine/sysnet/active_network.cpp
  ActiveNetworkInfo get_active_network_info();

  // ---- Clean-up of what older versions left (engine/sysnet/legacy_cleanup.cpp)
  void _clear_legacy_system_proxy();
  void _cleanup_legacy_nmcli_dns_mtu();
  // engine/sysnet/dnsmasq_config.cpp
  void _start_local_dnsmasq_if_available();
  // engine/sysnet/emergency_reset.cpp
  ActionResult emergency_reset_network();

  // ---- The resolver, the engine loop and its local servers
  //      (engine/service/dns_operations.cpp; the owners are Resolver and
  //      LocalServers in engine/dns, EngineLoop in engine/core)

  // The road of one DNS query, its cache, its upstreams and their latency.
  Resolver& resolver() { return resolver_; }
  const Resolver& resolver() const { return resolver_; }
  // The loop the resolver's upstream queries run on; tests that drive the
  // resolver without the servers run it themselves.
  EngineLoop& engine_loop() { return engine_loop_; }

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

  // ---- Status endpoint (engine/core/status_endpoint.cpp)

  // The current values; ending a lapsed pause on the way, and noticing a
  // DNS guard that has ended (check_dns_guard).
  IpcStatus ipc_status();
  // One status connection: its first line (at most 3 s), then the show reply
  // or the status reply, then close.
  asio::awaitable<void> _handle_ipc_client(ConnectionSlots::Lease conn);

  // ---- Traffic and process monitoring (engine/monitor/)

  // live_connections.cpp: runs the lost-guard check, scans the programs and
  // logs each (program, remote address) pair not seen before once, with the
  // filter's verdict on the address's owner. Counts nothing, notifies nobody.
  void poll_live_connections();
  // The scan the poll uses (the options' scanner, or the real one).
  std::vector<ScannedApp> _scan_apps() const;
  // app_termination.cpp: sends SIGTERM to each listed process (never to the
  // engine's own, never to a PID text that is not a plain positive number),
  // then logs the same request as a `kill -15` command. Protected programs
  // and an empty list are refused before anything is sent.
  ActionResult terminate_app_processes(const std::string& app_display_name, const std::vector<std::string>& pids);
  // self_test.cpp: the ten test names through the filter, each recorded like
  // a query; the upstream latency; a summary line in the command log. Blocks
  // for a few seconds: action worker threads only.
  SelfTestReport run_self_test();

  // ---- Tunnel profile (engine/vpn/wireguard_template.cpp, tunnel_profile.cpp)
  //
  // One profile file, wg_conf_file(). It may hold a private key: every
  // writer replaces it whole with a 0600 file (a failed write keeps the old
  // one), and no key ever reaches a log, a message or another file.

  // Writes the template when nothing is at the path; never fails.
  void _ensure_wireguard_template();
  // Reads the file afresh and describes it. Never throws: a file that cannot
  // be read is described as no profile (the defaults).
  WireGuardProfileInfo get_wireguard_profile_info();
  // The same, but a read failure gives no value and its text in *error.
  std::optional<WireGuardProfileInfo> _read_wireguard_profile_info(std::string* error);
  bool has_valid_wireguard_conf();
  // Copies a user's configuration file into the profile when it makes a
  // usable profile (the rule get_wireguard_profile_info applies); every
  // failure, an unreadable source or profile folder included, comes back as
  // (false, message) and leaves the stored profile as it was.
  ActionResult import_wireguard_conf(const std::string& src_path);
  // Line end of the profile file on this service's platform.
  std::string_view _profile_eol() const;

  // ---- WARP provisioning (engine/vpn/warp_provisioning.cpp)

  // Registers a fresh X25519 key with the WARP service and writes the
  // profile from its reply. Blocks for the exchange (12 s per network step);
  // never throws. A failure leaves the stored profile untouched.
  ActionResult provision_cloudflare_warp();

  // ---- Tunnel and kill-switch switches (engine/vpn/tunnel_switches.cpp)

  // Brings the tunnel up (provisioning WARP first when no usable profile is
  // stored and no custom file is given) or down through the helper, at most
  // 35 s. Never throws.
  ActionResult toggle_wireguard(bool enable, const std::string& custom_conf = "");
  // Turns the kill switch on or off through the helper, at most 25 s.
  // Judged by the helper's exit code alone. Never throws.
  ActionResult toggle_killswitch(bool enable);
  // The split-tunnel list as the helper's --split-ips value.
  std::string _split_tunnel_ips_arg();

  // ---- Show request from the status endpoint
  void set_on_show_requested(std::function<void()> cb);
  // Calls the window's show hook when one is set (on the caller's thread).
  void _call_on_show_requested();

  // ---- Environment of this service
  Platform platform() const { return _platform; }
  double _now() const { return _wall_clock(); }
  const std::filesystem::path& config_dir() const { return _config_dir; }
  const std::filesystem::path& command_log_file() const { return _command_log_file; }
  const std::filesystem::path& wg_conf_file() const { return _wg_conf_file; }
  const std::vector<std::string>& root_helper_cmd() const { return _root_helper_cmd; }

 private:
  // Declared first: the settings store below is built from them.
  const Platform _platform;
  const WallClock _wall_clock;
  const std::filesystem::path _config_dir;
  const std::filesystem::path _command_log_file;
  const std::filesystem::path _wg_conf_file;
  const std::vector<std::string> _root_helper_cmd;
  const std::function<void()> _before_background_save;
  const AppScanner _app_scanner;
  const std::optional<bool> _engine_is_root_override;

 public:
  ConfigManager config;
  FilterEngine filter_engine;
  // Sampled by the window's tick; GUI thread only.
  NetworkTrafficMonitor traffic_monitor;

  std::atomic<bool> is_running{true};
  std::atomic<bool> wireguard_active{false};
  std::atomic<bool> killswitch_active{false};
  std::atomic<int> current_mtu{1420};
  std::atomic<double> pause_until_ts{0.0};  // 0.0: no pause
  std::atomic<long long> total_queries{0};
  std::atomic<long long> blocked_queries{0};

 private:
  // Saves the counters with the settings; the background writer, resets and
  // cleanup all go through here, one at a time, each reading the counters
  // afresh, so an older state never lands after a newer one.
  void _persist_counters();
  void _persist_counters_in_background();
  void _cleanup_at_exit();
  friend void run_service_exit_cleanups();
  std::atomic<bool> _cleanup_ran{false};

  mutable std::mutex _app_counts_mu;
  Json _app_blocked_counts = Json::object();  // in first-seen order, like the file
  BoundedLog<TrafficLogEntry> _logs{TRAFFIC_LOG_CAPACITY};
  BoundedLog<CommandExecLog> _command_logs{COMMAND_LOG_CAPACITY};
  std::mutex _seen_mu;
  std::unordered_set<std::string> _seen_live_sockets;
  mutable std::mutex _listeners_mu;
  std::vector<std::function<void()>> _listeners;
  std::mutex _show_mu;
  std::function<void()> _on_show_requested;

  const DnsGuardTimings _dns_guard_timings;
  const bool _dns_guard_needs_own_listeners;
  std::mutex _dns_guard_lock;              // serialises guard start and stop
  // Every look at the handle (running() reaps) and every change of it is one
  // short step under _dns_guard_mu, so the unlocked check and a start or
  // stop under way never see it half-changed.
  std::mutex _dns_guard_mu;
  std::optional<ChildProcess> _dns_guard;  // the guard child once it said it is ready
  std::mutex _startup_threads_mu;
  std::vector<std::thread> _startup_threads;
  // Keeps two replacements of the tunnel profile (a WARP registration, an
  // import) apart. Held around the file write alone, never across the
  // network, so an import on the GUI thread never waits for a registration.
  std::mutex _wg_profile_write_mu;

  // The engine loop: every listener, upstream query and the DoH pool live
  // on it. Its thread is joined (bounded first, then for as long as a stuck
  // handler needs) before anything below it goes away.
  EngineLoop engine_loop_;
  Resolver resolver_;
  LocalServers local_servers_;

  std::mutex _persist_mu;
  // Last member: it stops (and finishes a wanted save) before anything it
  // uses goes away.
  CoalescingWorker _counter_writer{[this] { _persist_counters_in_background(); }, BACKGROUND_SAVE_GAP};
};

}  // namespace q72
