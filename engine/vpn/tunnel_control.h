#pragma once
// The WireGuard tunnel and the kill switch: the one profile file, WARP
// provisioning, and the helper runs that switch the tunnel and the kill
// switch. Action workers and the GUI thread call it at the same time.
//
// The profile file may hold a private key: every writer replaces it whole
// with a 0600 file (a failed write keeps the old one), and no key ever
// reaches a log, a message or another file.
//
// Threads: the two switch states are atomics; the only lock keeps two
// replacements of the profile apart. Nothing here calls a callback with the
// lock held.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/action_result.h"
#include "engine/core/config_manager.h"
#include "engine/core/constants.h"
#include "engine/core/platform.h"
#include "engine/vpn/wireguard_profile.h"

namespace q72 {

class ChangeListeners;
class HostNetwork;
class Resolver;

// How the tunnel control is set up, and the logged runner it hands its
// commands to (a test puts a recording one in its place).
struct TunnelControlDeps {
  Platform platform = HOST_PLATFORM;
  std::filesystem::path profile_path;        // the tunnel profile file
  std::vector<std::string> root_helper_cmd;  // the helper's command line, before its action
  std::function<double()> wall_clock;        // seconds since the epoch (the WARP registration's time)
  // Runs a command through the logged runner with its defaults (no pkexec,
  // the runner's own time limit).
  std::function<CommandExecLog(const std::string& action_name, const std::vector<std::string>& cmd)> log_command;
  // Runs a helper action as root through the logged runner (pkexec when
  // needed), within timeout_s seconds.
  std::function<CommandExecLog(const std::string& action_name, const std::vector<std::string>& cmd, int timeout_s)>
      run_root_helper;
};

class TunnelControl {
 public:
  // Reads the kill switch's stored state; the tunnel always starts down.
  // `host` gives the MTU in force (handed to the helper and named in its
  // messages) and, with `resolver`, the DNS caches a switch empties (answers
  // given before it may point the wrong way); `resolver` also looks up the
  // WARP service's address. All of them outlive the tunnel control.
  TunnelControl(ConfigManager& config, HostNetwork& host, Resolver& resolver, ChangeListeners& listeners,
                TunnelControlDeps deps);
  TunnelControl(const TunnelControl&) = delete;
  TunnelControl& operator=(const TunnelControl&) = delete;

  // ---- Tunnel profile (wireguard_template.cpp, tunnel_profile.cpp)

  // Writes the template when nothing is at the path; never fails.
  void ensure_wireguard_template();
  // Reads the file afresh and describes it. Never throws: a file that cannot
  // be read is described as no profile (the defaults).
  WireGuardProfileInfo get_wireguard_profile_info();
  // The same, but a read failure gives no value and its text in *error.
  std::optional<WireGuardProfileInfo> read_wireguard_profile_info(std::string* error);
  bool has_valid_wireguard_conf();
  // Copies a user's configuration file into the profile when it makes a
  // usable profile (the rule get_wireguard_profile_info applies); every
  // failure, an unreadable source or profile folder included, comes back as
  // (false, message) and leaves the stored profile as it was.
  ActionResult import_wireguard_conf(const std::string& src_path);
  // Line end of the profile file on this platform.
  std::string_view profile_eol() const;

  // ---- WARP provisioning (warp_provisioning.cpp)

  // Registers a fresh X25519 key with the WARP service and writes the
  // profile from its reply. Blocks for the exchange (12 s per network step);
  // never throws. A failure leaves the stored profile untouched.
  ActionResult provision_cloudflare_warp();

  // ---- Tunnel and kill-switch switches (tunnel_switches.cpp)

  // Brings the tunnel up (provisioning WARP first when no usable profile is
  // stored and no custom file is given) or down through the helper, at most
  // 35 s. Never throws.
  ActionResult toggle_wireguard(bool enable, const std::string& custom_conf = "");
  // Turns the kill switch on or off through the helper, at most 25 s.
  // Judged by the helper's exit code and an explicit `ok` false in its
  // result. Never throws.
  ActionResult toggle_killswitch(bool enable);
  // The split-tunnel list as the helper's --split-ips value.
  std::string split_tunnel_ips_arg();

  bool wireguard_active() const { return wireguard_active_.load(); }
  bool killswitch_active() const { return killswitch_active_.load(); }
  // For a state changed outside the switches above and for tests that
  // start from a given state.
  void set_wireguard_active(bool active) { wireguard_active_ = active; }
  void set_killswitch_active(bool active) { killswitch_active_ = active; }
  // What the emergency reset took down, marked off in memory and in the
  // settings (saved once, even when neither was).
  void mark_taken_down(bool tunnel, bool killswitch);

 private:
  // Empties the resolver's answers, then the host's own cache.
  void flush_dns_caches();

  ConfigManager& config_;
  HostNetwork& host_;
  Resolver& resolver_;
  ChangeListeners& listeners_;
  const TunnelControlDeps deps_;
  std::atomic<bool> wireguard_active_{false};
  std::atomic<bool> killswitch_active_{false};
  // Keeps two replacements of the tunnel profile (a WARP registration, an
  // import) apart. Held around the file write alone, never across the
  // network, so an import on the GUI thread never waits for a registration.
  std::mutex profile_write_mu_;
};

}  // namespace q72
