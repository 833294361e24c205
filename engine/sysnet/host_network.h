#pragma once
// The host's own network settings as the engine changes them: the DNS
// profile and MTU, the automatic DNS, the host's DNS cache, the active link,
// what older versions left behind, the dnsmasq configuration beside the
// engine and the emergency reset. Linux and Windows are sibling variants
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/action_result.h"
#include "engine/core/config_manager.h"
#include "engine/core/constants.h"
#include "engine/core/platform.h"
#include "engine/sysnet/active_network.h"
#include "engine/sysnet/command_runner.h"

namespace q72 {

class HostNetwork {
 public:
  // What the host settings need from the rest of the engine.
  struct Deps {
    Platform platform;
    ConfigManager& config;
    CommandRunner& commands;
    std::filesystem::path config_dir;
    std::vector<std::string> root_helper_cmd;  // the helper prefix of the reset's runs
    std::function<void()> notify;
    // The resolver's own answers, emptied with the host's DNS cache.
    std::function<void()> clear_answer_cache;
    // What the emergency reset takes down besides the host's settings.
    std::function<void()> stop_dns_guard;
    std::function<bool()> tunnel_up;  // as the engine believes
    std::function<void()> end_pause;
    std::function<void()> mark_tunnel_off;
    std::function<void()> mark_killswitch_off;
  };

  // The variant of `deps.platform`.
  static std::unique_ptr<HostNetwork> create(Deps deps);
  virtual ~HostNetwork() = default;
  HostNetwork(const HostNetwork&) = delete;
  HostNetwork& operator=(const HostNetwork&) = delete;

  // Stores `mtu` as the MTU in force (when given), empties the DNS caches
  // and points the host at the selected DNS profile with the MTU in force.
  // Applies may overlap (the window starts one per click): the last one
  // wins for both values, and each reports the MTU it applied.
  ActionResult apply_dns_and_mtu_settings(std::optional<int> mtu);
  // Empties the DNS caches and gives the host back its automatic DNS.
  ActionResult restore_automatic_dns();
  // The resolver's answers, then the host's own cache: silent and best
  // effort (no record, no notification, outcome not looked at).
  void flush_dns_cache();
  // The DNS_PROFILES entry named by the dns_profile setting, else the
  // failover profile (also when the setting is missing).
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
  // Takes down everything the engine changed on the host: the DNS guard,
  // the tunnel, the kill switch, a pause, the proxy and the DNS settings.
  // Every step runs even after one failed; the message says which did not.
  virtual ActionResult emergency_reset_network() = 0;

 protected:
  explicit HostNetwork(Deps deps);

  // The host's part of apply_dns_and_mtu_settings, after the caches were
  // emptied.
  virtual ActionResult apply_profile(const DnsProfile& profile, const std::string& mtu_text) = 0;
  // The host's part of restore_automatic_dns.
  virtual ActionResult restore_host_dns() = 0;
  virtual void flush_host_dns_cache() = 0;
  // Marks what the reset removed as off, in memory and in the settings.
  void mark_removed(bool tunnel, bool killswitch);

  Deps deps_;

 private:
  std::atomic<int> current_mtu_;
};

// The two variants, for HostNetwork::create.
std::unique_ptr<HostNetwork> make_linux_host_network(HostNetwork::Deps deps);
std::unique_ptr<HostNetwork> make_windows_host_network(HostNetwork::Deps deps);

}  // namespace q72
