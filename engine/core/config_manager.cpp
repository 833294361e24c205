#include "engine/core/config_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include "common/file_replace.h"
#include "engine/core/constants.h"
#include "engine/filter/default_whitelist.h"
#include "engine/vpn/split_tunnel_defaults.h"

namespace q72 {
namespace fs = std::filesystem;
namespace {

const std::vector<std::string> BUILTIN_TRUSTED_APPS = {"Claude AI", "Antigravity IDE", "Thunderbird",
                                                       "Q72 Remote Agent"};

Json string_list(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// schema_version as an integer: whole numbers, numbers cut toward zero, and
// text holding a whole number; nullopt for anything else.
std::optional<long long> read_version(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) return static_cast<long long>(v.get<unsigned long long>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    s = s.substr(b, e - b + 1);
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i >= s.size() || s.size() > 18) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
      if (s[k] < '0' || s[k] > '9') return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

bool same_kind(const Json& value, const Json& def) {
  if (def.is_boolean()) return value.is_boolean();
  if (def.is_number()) return value.is_number();
  if (def.is_string()) return value.is_string();
  if (def.is_array()) return value.is_array();
  if (def.is_object()) return value.is_object();
  return true;
}

void append_missing(Json& list, const std::vector<std::string>& builtin) {
  for (const auto& entry : builtin) {
    bool found = false;
    for (const auto& e : list)
      if (e.is_string() && e.get_ref<const std::string&>() == entry) {
        found = true;
        break;
      }
    if (!found) list.push_back(entry);
  }
}

}  // namespace

Json ConfigManager::builtin_defaults() {
  Json d = Json::object();
  d["schema_version"] = 1;
  d["enabled"] = true;
  d["wireguard_enabled"] = false;
  d["killswitch_enabled"] = false;
  d["mtu_value"] = 1420;
  d["dns_profile"] = DEFAULT_PROFILE_KEY;
  d["use_dnsmasq"] = true;
  d["adult_block"] = true;
  d["block_malware"] = true;
  d["minimize_to_tray"] = true;
  d["whitelist"] = string_list(DEFAULT_WHITELIST_DOMAINS);
  d["blacklist"] = Json::array();
  d["split_tunnel_ips"] = string_list(DEFAULT_SPLIT_TUNNEL_IPS);
  d["trusted_apps"] = string_list(BUILTIN_TRUSTED_APPS);
  d["total_queries"] = 0;
  d["blocked_queries"] = 0;
  d["app_blocked_counts"] = Json::object();
  return d;
}

ConfigManager::ConfigManager() : ConfigManager(CONFIG_DIR) {}

ConfigManager::ConfigManager(fs::path dir) : dir_(std::move(dir)), file_(dir_ / "config.json") {
  construct();
}

void ConfigManager::construct() {
  // Throws when the folder cannot be made; the caller reports it.
  if (!fs::is_directory(dir_)) {
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);
  }
  {
    std::lock_guard lk(mu_);
    data_ = builtin_defaults();
  }
  load();
  {
    std::lock_guard lk(mu_);
    sanitize_types();
    migrate();
  }
  save();
}

void ConfigManager::sanitize_types() {
  // A value of the wrong kind for a built-in key falls back to that key's
  // default; the rest of the document is kept as it is.
  const Json defaults = builtin_defaults();
  for (const auto& [key, def] : defaults.items()) {
    Json& v = data_[key];
    if (key == "schema_version") {
      if (!read_version(v)) v = def;
      continue;
    }
    if (!same_kind(v, def)) {
      v = def;
      continue;
    }
    if (v.is_array()) {
      Json kept = Json::array();
      for (auto& e : v)
        if (e.is_string()) kept.push_back(e);
      v = std::move(kept);
    } else if (v.is_object()) {
      Json kept = Json::object();
      for (auto& [k, n] : v.items())
        if (n.is_number_integer() || n.is_number_unsigned()) kept[k] = n;
      v = std::move(kept);
    }
  }
}

void ConfigManager::migrate() {
  const long long version = read_version(data_["schema_version"]).value_or(1);
  if (version < SCHEMA_VERSION) {
    data_["adult_block"] = true;
    data_["adult_shield"] = true;
    data_["family_dns"] = true;
    data_["dns_profile"] = DEFAULT_PROFILE_KEY;
    data_["schema_version"] = SCHEMA_VERSION;
  }
  if (!is_dns_profile_key(data_["dns_profile"].get<std::string>())) data_["dns_profile"] = DEFAULT_PROFILE_KEY;
  append_missing(data_["split_tunnel_ips"], DEFAULT_SPLIT_TUNNEL_IPS);
  append_missing(data_["trusted_apps"], BUILTIN_TRUSTED_APPS);
  append_missing(data_["whitelist"], DEFAULT_WHITELIST_DOMAINS);
}

void ConfigManager::load() {
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return;
  const std::string text = ss.str();
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  std::lock_guard lk(mu_);
  for (auto& [key, value] : parsed.items()) data_[key] = std::move(value);
}

std::string ConfigManager::serialize() const {
  std::lock_guard lk(mu_);
  return data_.dump(2, ' ', false, Json::error_handler_t::replace);
}

void ConfigManager::save() {
  std::lock_guard order(save_mu_);
  std::string text;
  try {
    text = serialize();
  } catch (...) {
    return;
  }
  replace_file_contents(file_, text, 0644);
}

Json ConfigManager::snapshot() const {
  std::lock_guard lk(mu_);
  return data_;
}

Json ConfigManager::get(std::string_view key) const {
  std::lock_guard lk(mu_);
  auto it = data_.find(key);
  return it == data_.end() ? Json() : *it;
}

bool ConfigManager::get_bool(std::string_view key, bool fallback) const {
  std::lock_guard lk(mu_);
  auto it = data_.find(key);
  return (it != data_.end() && it->is_boolean()) ? it->get<bool>() : fallback;
}

long long ConfigManager::get_int(std::string_view key, long long fallback) const {
  std::lock_guard lk(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return fallback;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_unsigned()) return static_cast<long long>(it->get<unsigned long long>());
  if (it->is_number_float()) {
    const double d = it->get<double>();
    return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<long long>(d) : fallback;
  }
  return fallback;
}

std::string ConfigManager::get_string(std::string_view key, std::string fallback) const {
  std::lock_guard lk(mu_);
  auto it = data_.find(key);
  return (it != data_.end() && it->is_string()) ? it->get<std::string>() : std::move(fallback);
}

std::vector<std::string> ConfigManager::get_string_list(std::string_view key) const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

void ConfigManager::set(std::string_view key, Json value) {
  std::lock_guard lk(mu_);
  data_[std::string(key)] = std::move(value);
}

}  // namespace q72
