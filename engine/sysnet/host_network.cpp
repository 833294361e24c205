/*
 * Holds the platform-independent half of the host's network settings: picking the variant, keeping
 * the MTU in force and fixing the order of an apply or a restore. The public operations do the
 * shared work and then call the variant's virtual steps.
 */
#include "engine/sysnet/host_network.h"

#include <climits>
#include <utility>

#include "engine/core/settings_schema.h"

namespace q72 {

std::unique_ptr<HostNetwork> HostNetwork::create(Deps deps) {
  if (deps.platform == Platform::Windows) return make_windows_host_network(std::move(deps));
  return make_linux_host_network(std::move(deps));
}

namespace {

int stored_mtu(const ConfigManager& config) {
  const long long mtu = config.get(setting::MTU_VALUE);
  // Checked before narrowing: a stored 3000000000 is above INT32_MAX (2147483647) and gives the
  // fallback instead of a wrapped number.
  return mtu < INT32_MIN || mtu > INT32_MAX ? static_cast<int>(setting::MTU_VALUE.fallback) : static_cast<int>(mtu);
}

}  // namespace

// deps_ is declared in the base part before current_mtu_ and so is initialised first; stored_mtu
// reads the config through it.
HostNetwork::HostNetwork(Deps deps) : deps_(std::move(deps)), current_mtu_(stored_mtu(deps_.config)) {}

const DnsProfile& HostNetwork::selected_dns_profile() const { return q72::selected_dns_profile(deps_.config); }

ActionResult HostNetwork::apply_dns_and_mtu_settings(std::optional<int> mtu) {
  // The MTU in force and the stored one change together under the settings'
  // lock, so of overlapping applies the last wins for both.
  const int applied_mtu = deps_.config.edit([&](Json& data) {
    if (mtu) {
      current_mtu_ = *mtu;
      put_setting(data, setting::MTU_VALUE, *mtu);
    }
    return current_mtu_.load();
  });
  if (mtu) deps_.config.save();
  const DnsProfile& profile = selected_dns_profile();
  flush_host_dns_cache();
  return apply_profile(profile, std::to_string(applied_mtu));
}

ActionResult HostNetwork::restore_automatic_dns() {
  flush_host_dns_cache();
  return restore_host_dns();
}

}  // namespace q72
