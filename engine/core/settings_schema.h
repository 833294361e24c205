#pragma once
// Every key of the settings file, with its built-in default and the way its
// stored value is read, in one table. Readers and writers name a key by its
// constant here (ConfigManager::get and set), never by its text.
//
// A hand-edited value of an unexpected kind is kept as it was written and
// converted on every read, by the kind of its key:
//   TruthSetting    any value by its truth: false, null, 0, 0.0, "", [] and
//                   {} are off, everything else is on;
//   NumberSetting   a whole number from a number (a fraction cut toward zero),
//                   true/false or a text of decimal digits; anything else
//                   reads as the fallback;
//   TextSetting     a text; anything else reads as the fallback;
//   ListSetting     the texts of a list in stored order, other members left
//                   out; a value that is no list holds none;
//   RecordSetting   the stored value as it is.
// A missing key reads as the key's default, or as the reader's own fallback
// where that reader has one.
#include <concepts>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/constants.h"
#include "engine/core/default_whitelist.h"
#include "engine/core/split_tunnel_defaults.h"

namespace q72 {

using Json = nlohmann::ordered_json;
using TextList = std::vector<std::string>;

struct TruthSetting {
  using Value = bool;
  const char* name;
  bool fallback;
};

struct NumberSetting {
  using Value = long long;
  const char* name;
  long long fallback;
};

struct TextSetting {
  using Value = std::string;
  const char* name;
  const char* fallback;
};

struct ListSetting {
  using Value = TextList;
  const char* name;
  const TextList* fallback;  // none: an empty list
};

struct RecordSetting {
  using Value = Json;  // the default is an empty object
  const char* name;
};

template <class K>
concept SettingKey = requires(const K& k) {
  typename K::Value;
  { k.name } -> std::convertible_to<const char*>;
};

// Programs the user trusts from the start; the store adds any of them that a
// stored list lacks.
inline const TextList BUILTIN_TRUSTED_APPS = {"Claude AI", "Antigravity IDE", "Thunderbird", "Q72 Remote Agent"};

namespace setting {

// The keys of a new settings file, in the order it holds them.
inline constexpr NumberSetting SCHEMA_VERSION{"schema_version", 1};
inline constexpr TruthSetting ENABLED{"enabled", true};  // protection on
inline constexpr TruthSetting WIREGUARD_ENABLED{"wireguard_enabled", false};
inline constexpr TruthSetting KILLSWITCH_ENABLED{"killswitch_enabled", false};
inline constexpr NumberSetting MTU_VALUE{"mtu_value", 1420};
inline constexpr TextSetting DNS_PROFILE{"dns_profile", DEFAULT_PROFILE_KEY};
inline constexpr TruthSetting USE_DNSMASQ{"use_dnsmasq", true};
inline constexpr TruthSetting ADULT_BLOCK{"adult_block", true};
inline constexpr TruthSetting BLOCK_MALWARE{"block_malware", true};
inline constexpr TruthSetting MINIMIZE_TO_TRAY{"minimize_to_tray", true};
inline constexpr ListSetting WHITELIST{"whitelist", &DEFAULT_WHITELIST_DOMAINS};
inline constexpr ListSetting BLACKLIST{"blacklist", nullptr};
inline constexpr ListSetting SPLIT_TUNNEL_IPS{"split_tunnel_ips", &DEFAULT_SPLIT_TUNNEL_IPS};
inline constexpr ListSetting TRUSTED_APPS{"trusted_apps", &BUILTIN_TRUSTED_APPS};
inline constexpr NumberSetting TOTAL_QUERIES{"total_queries", 0};
inline constexpr NumberSetting BLOCKED_QUERIES{"blocked_queries", 0};
inline constexpr RecordSetting APP_BLOCKED_COUNTS{"app_blocked_counts"};

// Written only by the migration of an older file (and, for the first, kept
// equal to ADULT_BLOCK by the settings page); no part of the program acts on
// them.
inline constexpr TruthSetting ADULT_SHIELD{"adult_shield", true};
inline constexpr TruthSetting FAMILY_DNS{"family_dns", true};

}  // namespace setting

// The default of a key as its reader gets it.
inline bool setting_default(const TruthSetting& key) { return key.fallback; }
inline long long setting_default(const NumberSetting& key) { return key.fallback; }
inline std::string setting_default(const TextSetting& key) { return key.fallback; }
inline TextList setting_default(const ListSetting& key) { return key.fallback ? *key.fallback : TextList{}; }
inline Json setting_default(const RecordSetting&) { return Json::object(); }

// The value of `key` in `doc` converted by its kind; `missing` when the key
// is not there (and, for numbers and texts, when the value cannot be read).
bool read_setting(const Json& doc, const TruthSetting& key, bool missing);
long long read_setting(const Json& doc, const NumberSetting& key, long long missing);
std::string read_setting(const Json& doc, const TextSetting& key, std::string missing);
TextList read_setting(const Json& doc, const ListSetting& key, TextList missing);
Json read_setting(const Json& doc, const RecordSetting& key, Json missing);

template <SettingKey K>
typename K::Value read_setting(const Json& doc, const K& key) {
  return read_setting(doc, key, setting_default(key));
}

// Stores `value` under `key` in `doc`, replacing what was there.
template <SettingKey K>
void put_setting(Json& doc, const K& key, typename K::Value value) {
  doc[key.name] = std::move(value);
}

// A new settings file: every key of the first group above with its default,
// in that order.
Json new_settings_document();

}  // namespace q72
