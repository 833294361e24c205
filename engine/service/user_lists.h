#pragma once
// The user's three lists in the settings: setting::WHITELIST, BLACKLIST and
// SPLIT_TUNNEL_IPS, each a sequence of texts in the order they were added.
// Each edit is one locked step of the settings store, so a save on another
// thread never sees a list half-changed.
#include <string>

namespace q72 {

class ConfigManager;
struct ListSetting;

// Appends `entry` at the end unless an equal text (exact comparison) is
// stored already; a missing (or unusable) list is started empty first.
// True when the entry was appended.
bool append_list_entry(ConfigManager& config, const ListSetting& key, const std::string& entry);
// Removes the first entry equal to `entry`; a missing list stays missing.
// True when one was removed.
bool remove_list_entry(ConfigManager& config, const ListSetting& key, const std::string& entry);

}  // namespace q72
