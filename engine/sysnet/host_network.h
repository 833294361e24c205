#pragma once
// The host's own network settings as the engine changes them: the DNS
// profile and MTU, the automatic DNS, the host's DNS cache, the active link,
// what older versions left behind, the dnsmasq configuration beside the
// engine and the host's steps of the emergency reset (the reset itself,
// which takes down the guard and the tunnel too, is the service's). Linux
// and Windows are sibling variants
// (host_network_linux.cpp, host_network_windows.cpp) of this one interface;
// the Windows one only builds command lines, so a test picks it on Linux and
// checks them against the stand-in netsh.
//
// Threads: every operation may come from an action worker or the GUI thread
// at the same time as another. The variants hold no state of their own: the
// MTU in force and the stored one change together under the settings'
// lock, and the command log keeps its own.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/action_result.h"
#include "engine/core/change_listeners.h"
#include "engine/core/config_manager.h"
#include "engine/core/constants.h"
#include "engine/core/platform.h"
#include "engine/sysnet/active_network.h"
#include "engine/sysnet/command_runner.h"
#include "engine/sysnet/emergency_reset.h"

namespace q72 {

class HostNetwork {
 public:
  // What the host settings work on, all owned below or beside them.
  struct Deps {
    Platform platform;
    ConfigManager& config;
    CommandRunner& commands;
    ChangeListeners& listeners;
    std::filesystem::path config_dir;
    std::vector<std::string> root_helper_cmd;  // the helper prefix of the reset's runs
  };

  // The variant of `deps.platform`.
  static std::unique_ptr<HostNetwork> create(Deps deps);
  virtual ~HostNetwork() = default;
  HostNetwork(const HostNetwork&) = delete;
  HostNetwork& operator=(const HostNetwork&) = delete;

  // Stores `mtu` as the MTU in force (when given), empties the host's DNS
  // cache and points the host at the selected DNS profile with the MTU in
  // force.
  // Applies may overlap (the window starts one per click): the last one
  // wins for both values, and each reports the MTU it applied.
  ActionResult apply_dns_and_mtu_settings(std::optional<int> mtu);
  // Empties the host's DNS cache and gives the host back its automatic DNS.
  ActionResult restore_automatic_dns();
  // The host's own DNS cache: silent and best effort (no record, no
  // notification, outcome not looked at).
  virtual void flush_host_dns_cache() = 0;
  // The profile the settings select (selected_dns_profile in core).
  const DnsProfile& selected_dns_profile() const;
  // Sets the desktop's proxy back to none, as older versions left it set.
  void clear_legacy_system_proxy();
  // Writes the dnsmasq configuration beside the engine's resolver when a
  // dnsmasq is installed. Only the file is written: no dnsmasq is started or
  // reloaded here. Never throws.
  void write_local_dnsmasq_config();

  // The MTU in force: the stored one from the start (1420 when the store
  // holds none that fits an int), then whatever the last apply set.
  int current_mtu() const { return current_mtu_.load(); }
  void set_current_mtu(int mtu) { current_mtu_ = mtu; }

  // The link the host's DNS settings go to; a fallback when none is found.
  virtual ActiveNetworkInfo active_network_info() = 0;
  // Sets back the NetworkManager profiles whose DNS or MTU older versions
  // changed (nothing to do on Windows).
  virtual void cleanup_legacy_nmcli_dns_mtu() = 0;

  // ---- The host's part of the emergency reset, in the order the reset runs them

  // The helper runs that take down the redirect, the tunnel and the kill
  // switch from an unprivileged engine (none for a root one, none on
  // Windows). `tunnel_believed_up`: the engine's own belief; the tunnel's
  // interface is looked for besides.
  virtual std::vector<ResetHelperStep> reset_helper_steps(bool engine_is_root, bool tunnel_believed_up) = 0;
  // The host's DNS settings back to its own, logged.
  virtual void reset_host_dns() = 0;
  // The helper's whole network reset a root engine runs last; none on
  // Windows or for an unprivileged engine.
  virtual std::optional<ResetHelperStep> final_reset_step(bool engine_is_root) = 0;
  // What the reset says when every step did its work.
  virtual std::string reset_done_text() const = 0;

 protected:
  explicit HostNetwork(Deps deps);

  // The host's part of apply_dns_and_mtu_settings, after the caches were
  // emptied.
  virtual ActionResult apply_profile(const DnsProfile& profile, const std::string& mtu_text) = 0;
  // The host's part of restore_automatic_dns.
  virtual ActionResult restore_host_dns() = 0;

  Deps deps_;

 private:
  std::atomic<int> current_mtu_;
};

// The two variants, for HostNetwork::create.
std::unique_ptr<HostNetwork> make_linux_host_network(HostNetwork::Deps deps);
std::unique_ptr<HostNetwork> make_windows_host_network(HostNetwork::Deps deps);

}  // namespace q72
