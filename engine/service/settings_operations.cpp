// The user's edits of the settings that the engine acts on: the DNS profile
// choice, the options card, the three lists and the online rule update.
// Each edit is one locked step of the settings store and is saved before
// the owners that read it are told.
#include "engine/core/json_values.h"
#include "engine/service/service.h"
#include "engine/service/user_lists.h"

namespace q72 {

namespace {

const ListSetting& list_key(UserList list) {
  switch (list) {
    case UserList::Allow:
      return setting::WHITELIST;
    case UserList::Block:
      return setting::BLACKLIST;
    case UserList::SplitTunnel:
      break;
  }
  return setting::SPLIT_TUNNEL_IPS;
}

// One entry is one word: that keeps it one line of the hosts export and one
// argument of the helper's command line, whoever called.
bool is_one_word(const std::string& entry) {
  if (entry.empty()) return false;
  for (const char c : entry) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool Q72AdBlockService::choose_dns_profile(const std::string& key) {
  if (!is_dns_profile_key(key)) return false;
  // Stored again even when it is the stored one: choosing re-applies it.
  config_.set(setting::DNS_PROFILE, key);
  config_.save();
  return true;
}

bool Q72AdBlockService::set_options(const OptionChoices& options) {
  bool old_adult = setting::ADULT_BLOCK.fallback;
  // One locked edit, so a reader never sees adult_block and adult_shield apart.
  config_.edit([&](Json& data) {
    old_adult = read_setting(data, setting::ADULT_BLOCK);
    put_setting(data, setting::MINIMIZE_TO_TRAY, options.minimize_to_tray);
    put_setting(data, setting::ADULT_BLOCK, options.adult_block);
    put_setting(data, setting::ADULT_SHIELD, options.adult_block);
  });
  config_.save();
  if (old_adult == options.adult_block) return false;
  filter_engine_.reload_all();
  flush_dns_cache();
  return true;
}

bool Q72AdBlockService::add_to_list(UserList list, const std::string& entry) {
  if (!is_one_word(entry)) return false;
  if (!append_list_entry(config_, list_key(list), entry)) return false;
  config_.save();
  if (list == UserList::SplitTunnel) {
    run_logged_command("Split Tunnel Eklendi", {"echo", "İstisna IP/CIDR: " + entry});
  } else {
    filter_engine_.sync_user_lists();
  }
  return true;
}

bool Q72AdBlockService::remove_from_list(UserList list, const std::string& entry) {
  if (!remove_list_entry(config_, list_key(list), entry)) return false;
  config_.save();
  if (list != UserList::SplitTunnel) filter_engine_.sync_user_lists();
  return true;
}

bool Q72AdBlockService::add_split_tunnel_address(const std::string& address) {
  if (!is_one_word(address)) return false;
  if (!append_list_entry(config_, setting::SPLIT_TUNNEL_IPS, address)) return false;
  config_.save();
  return true;
}

RuleUpdateResult Q72AdBlockService::update_online_rules() { return filter_engine_.update_online_rules(); }

}  // namespace q72
