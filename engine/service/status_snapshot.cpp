// What the window reads of the engine, as copies taken at one moment.
#include "engine/service/service.h"
#include "engine/service/user_lists.h"

namespace q72 {

EngineStatus Q72AdBlockService::status() {
  EngineStatus s;
  // In the order the window has always read them: the remaining pause, then
  // the switch, whose read ends a pause that has run out.
  s.pause_remaining_seconds = protection_.pause_remaining_seconds();
  s.protection_active = protection_.is_effectively_active();
  s.dns_profile = selected_dns_profile();
  s.adult_block = config_.get(setting::ADULT_BLOCK, false);
  s.mtu = current_mtu();
  s.wireguard_active = tunnel_.wireguard_active();
  s.killswitch_active = tunnel_.killswitch_active();
  s.blocked_queries = stats_.blocked_queries();
  s.block_percentage = stats_.block_percentage();
  s.data_saved_mb = stats_.estimated_data_saved_mb();
  s.dns_latency_ms = resolver_.last_latency_ms();
  s.rules_count = filter_engine_.rules_count();
  const NetworkTrafficMonitor& traffic = monitor_.traffic();
  s.down_kbps = traffic.down_kbps;
  s.up_kbps = traffic.up_kbps;
  s.total_rx_mb = traffic.total_rx_mb;
  return s;
}

UserLists Q72AdBlockService::user_lists() const {
  UserLists lists;
  // A missing list reads empty, whatever its default: the rules page has
  // always shown it so.
  lists.allow = config_.get(setting::WHITELIST, TextList{});
  lists.block = config_.get(setting::BLACKLIST, TextList{});
  lists.split_tunnel = config_.get(setting::SPLIT_TUNNEL_IPS, TextList{});
  return lists;
}

SettingsChoices Q72AdBlockService::settings_choices() const {
  SettingsChoices c;
  c.dns_profile = config_.get(setting::DNS_PROFILE);
  c.mtu_value = config_.get(setting::MTU_VALUE);
  c.adult_block = config_.get(setting::ADULT_BLOCK);
  c.minimize_to_tray = config_.get(setting::MINIMIZE_TO_TRAY);
  return c;
}

}  // namespace q72
