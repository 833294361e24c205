#pragma once
// The one way from the window to the engine: what the window shows, as
// copies, the operations a user starts, and a change listener. No owner of
// the engine's state is handed out, and this header pulls in nothing but the
// plain records below (no event loop, TLS or JSON), so a page can be built
// and tested against a fake.
//
// Threads: status() and sample_traffic() belong to the GUI thread (the
// traffic rates are its own); everything else may be called on any thread.
// The operations marked "blocks" can take seconds (commands, the helper, the
// network): the window runs them on an action worker. Listeners may be
// called on any thread and must only hand work to their own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/action_result.h"
#include "engine/core/constants.h"
#include "engine/filter/rule_update_result.h"
#include "engine/monitor/scanned_app.h"
#include "engine/monitor/self_test_report.h"
#include "engine/vpn/wireguard_profile_info.h"

namespace q72 {

// Everything the window's refresh shows, read at one moment.
struct EngineStatus {
  // Protection; a running pause wins over the switch when the two are shown.
  int pause_remaining_seconds = 0;
  bool protection_active = false;  // on and not paused

  // The DNS set-up: the profile in force, the adult filter, the MTU in force.
  DnsProfile dns_profile;
  bool adult_block = false;  // a missing setting counts as off
  int mtu = 0;

  bool wireguard_active = false;
  bool killswitch_active = false;

  // Counters.
  long long blocked_queries = 0;
  int block_percentage = 0;
  double data_saved_mb = 0;
  double dns_latency_ms = 0;  // the last upstream measurement; 0: none yet
  long long rules_count = 0;

  // The machine's traffic at the last sample_traffic().
  double down_kbps = 0;  // KiB per second
  double up_kbps = 0;
  double total_rx_mb = 0;  // MiB since the engine started
};

// The user's three lists, each in the order the entries were added; a list
// missing from the settings is empty here.
struct UserLists {
  std::vector<std::string> allow;
  std::vector<std::string> block;
  std::vector<std::string> split_tunnel;
  bool operator==(const UserLists&) const = default;
};

enum class UserList { Allow, Block, SplitTunnel };

// The stored choices the settings page starts from.
struct SettingsChoices {
  std::string dns_profile;  // the stored key; DEFAULT_PROFILE_KEY when none (or no text) is stored
  long long mtu_value = 0;  // the stored tunnel MTU; 1420 when none (or no number) is stored
  bool adult_block = true;  // a missing setting counts as on here, as the page always showed it
  bool minimize_to_tray = true;
  bool operator==(const SettingsChoices&) const = default;
};

// The two options the settings page edits together.
struct OptionChoices {
  bool adult_block = false;
  bool minimize_to_tray = false;
};

using ChangeListenerId = std::uint64_t;

class EngineApi {
 public:
  virtual ~EngineApi() = default;

  // ---- What the window shows ----

  // May end a pause that has run out (nothing else changes).
  virtual EngineStatus status() = 0;
  virtual std::vector<TrafficLogEntry> logs_snapshot() const = 0;          // the query log, newest first
  virtual std::vector<CommandExecLog> command_logs_snapshot() const = 0;   // newest first
  virtual UserLists user_lists() const = 0;
  virtual SettingsChoices settings_choices() const = 0;
  // The stored tunnel profile, read afresh; never throws.
  virtual WireGuardProfileInfo get_wireguard_profile_info() = 0;
  // The programs with network sockets now, with their blocked-query counts.
  virtual std::vector<ScannedApp> scan_apps() = 0;

  // ---- Change listener and the show request ----

  // The listener hears the engine's changes that run commands or change a
  // switch: protection, pause, tunnel, resets, every logged command. A
  // recorded query calls none, a settings edit only through the commands it
  // runs; the window redraws after its own edits and reads the counters
  // each second.
  virtual ChangeListenerId add_change_listener(std::function<void()> cb) = 0;
  // A round that already started on another thread may still call it once.
  virtual void remove_change_listener(ChangeListenerId id) = 0;
  // Called on the engine loop thread when a second start asks this one to
  // show its window; replaces the one before.
  virtual void set_on_show_requested(std::function<void()> cb) = 0;

  // ---- The window's tick ----

  virtual void sample_traffic() = 0;
  // Notices a DNS guard that has ended (and protection with it).
  virtual void check_dns_guard() = 0;
  // Logs each new (program, remote address) pair once.
  virtual void poll_live_connections() = 0;

  // ---- Operations a user starts ----

  virtual ActionResult set_enabled(bool enabled) = 0;  // blocks
  // minutes > 0 pauses for that long from now; minutes <= 0 resumes. Blocks.
  virtual ActionResult pause_protection(int minutes) = 0;

  // Stores and saves the chosen DNS profile; false (nothing stored) for a key
  // that names no profile. Quick: the window stores the choice on its own
  // thread, so the apply it starts next always reads the newest one.
  virtual bool choose_dns_profile(const std::string& key) = 0;
  // Applies the stored profile, and with `mtu` that tunnel MTU (stored too).
  // The default is the same as the service's. Blocks.
  virtual ActionResult apply_dns_and_mtu_settings(std::optional<int> mtu = std::nullopt) = 0;
  // Stores both options in one edit and saves; when the adult filter changed,
  // rebuilds the filter and flushes the DNS cache. True when it changed.
  virtual bool set_options(const OptionChoices& options) = 0;

  // The user's lists. The window normalises and checks an entry first (and
  // says why it refuses one); an entry that is empty or holds white space or
  // a control character is refused here as well. True when the list changed;
  // it is saved then, and the allow and block lists are put in force.
  // A split-tunnel entry added here is recorded in the command log.
  virtual bool add_to_list(UserList list, const std::string& entry) = 0;
  virtual bool remove_from_list(UserList list, const std::string& entry) = 0;
  // A program's peer picked in the scanner, straight onto the split-tunnel
  // list: stored and saved, without a command-log line.
  virtual bool add_split_tunnel_address(const std::string& address) = 0;

  // The tunnel. The stored profile is replaced only by a usable one.
  virtual ActionResult import_wireguard_conf(const std::string& src_path) = 0;
  virtual ActionResult provision_cloudflare_warp() = 0;  // blocks
  // An empty custom_conf brings up the stored profile; the default is the
  // same as the service's. Blocks, as does the kill switch.
  virtual ActionResult toggle_wireguard(bool enable, const std::string& custom_conf = "") = 0;
  virtual ActionResult toggle_killswitch(bool enable) = 0;
  // Takes the host's network back to automatic settings. Blocks.
  virtual ActionResult emergency_reset_network() = 0;

  // Stops a program's processes (the PIDs the scan gave).
  virtual ActionResult terminate_app_processes(const std::string& app_display_name,
                                               const std::vector<std::string>& pids) = 0;
  virtual SelfTestReport run_self_test() = 0;              // blocks
  virtual RuleUpdateResult update_online_rules() = 0;      // blocks (downloads)
  virtual void reset_stats() = 0;
  virtual void flush_dns_cache() = 0;
  // Empties the command log in memory; its file keeps everything.
  virtual void clear_command_logs() = 0;

  // Stops the DNS guard and the servers and saves the counters; idempotent.
  virtual void cleanup() = 0;
};

}  // namespace q72
