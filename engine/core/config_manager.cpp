#include "engine/core/config_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <iostream>

#include "common/file_replace.h"
#include "engine/core/constants.h"
#include "engine/core/json_values.h"
#include "engine/core/settings_file.h"
#include "engine/core/settings_schema.h"

namespace q72 {
namespace fs = std::filesystem;
namespace {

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

Json ConfigManager::builtin_defaults() { return new_settings_document(); }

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
  std::vector<std::string> replaced;
  {
    std::lock_guard lk(mu_);
    replaced = settle_kinds();
    migrate();
  }
  if (!replaced.empty()) {
    std::string keys;
    for (const auto& k : replaced) keys += (keys.empty() ? "" : ", ") + ("'" + k + "'");
    keep_old_file("Ayar dosyasında " + keys + " beklenen türde değil",
                  "bunun yerine varsayılan değer kullanılıyor.");
  }
  save();
}

std::vector<std::string> ConfigManager::settle_kinds() {
  // Values are kept as stored: each reader converts what it finds the way
  // the service always has (truth values, whole numbers from numbers and
  // text). Only a value no reader could use takes its default. A list or an
  // object of the wrong kind is user data, so the caller keeps the old file.
  std::vector<std::string> replaced;
  const Json defaults = builtin_defaults();
  for (const auto& [key, def] : defaults.items()) {
    Json& v = data_[key];
    if (def.is_array() || def.is_object()) {
      if (v.type() != def.type()) {
        v = def;
        replaced.push_back(key);
      }
    } else if (def.is_number_integer() && key != setting::SCHEMA_VERSION.name) {
      const auto n = json_int(v);
      if (!n || (key == setting::MTU_VALUE.name && (*n < INT32_MIN || *n > INT32_MAX))) v = def;
    }
  }
  return replaced;
}

void ConfigManager::migrate() {
  const long long version = json_int(data_[setting::SCHEMA_VERSION.name]).value_or(1);
  if (version < SCHEMA_VERSION) {
    put_setting(data_, setting::ADULT_BLOCK, true);
    put_setting(data_, setting::ADULT_SHIELD, true);
    put_setting(data_, setting::FAMILY_DNS, true);
    put_setting(data_, setting::DNS_PROFILE, DEFAULT_PROFILE_KEY);
    put_setting(data_, setting::SCHEMA_VERSION, SCHEMA_VERSION);
  }
  const Json& profile = data_[setting::DNS_PROFILE.name];
  if (!profile.is_string() || !is_dns_profile_key(profile.get<std::string>()))
    put_setting(data_, setting::DNS_PROFILE, DEFAULT_PROFILE_KEY);
  append_missing(data_[setting::SPLIT_TUNNEL_IPS.name], DEFAULT_SPLIT_TUNNEL_IPS);
  append_missing(data_[setting::TRUSTED_APPS.name], BUILTIN_TRUSTED_APPS);
  append_missing(data_[setting::WHITELIST.name], DEFAULT_WHITELIST_DOMAINS);
}

void ConfigManager::load() {
  SettingsFileRead r = read_settings_file(file_);
  switch (r.outcome) {
    case SettingsFileRead::Outcome::Missing:
      return;
    case SettingsFileRead::Outcome::Loaded: {
      std::lock_guard lk(mu_);
      for (auto& [key, value] : r.document.items()) data_[key] = std::move(value);
      return;
    }
    case SettingsFileRead::Outcome::Unusable:
      keep_old_file("Ayar dosyası okunamadı (" + r.reason + ")", "varsayılan ayarlarla devam ediliyor.");
      return;
    case SettingsFileRead::Outcome::Unreachable:
      // The file may be perfectly good once the reason passes; writing the
      // defaults over it would lose the user's lists for nothing.
      persist_ = false;
      report("[Q72 Ayarlar] Ayar dosyası açılamadı (" + r.reason + "): " + file_.string() +
             " olduğu gibi bırakıldı; varsayılan ayarlarla devam ediliyor ve bu oturumda ayarlar kaydedilmeyecek.");
      return;
  }
}

void ConfigManager::keep_old_file(const std::string& problem, const std::string& consequence) {
  std::string error;
  if (const auto copy = keep_bad_settings_copy(file_, std::time(nullptr), &error)) {
    report("[Q72 Ayarlar] " + problem + ": eski dosya " + copy->string() + " olarak saklandı, " + consequence);
    return;
  }
  // Without a copy nothing may replace it.
  persist_ = false;
  report("[Q72 Ayarlar] " + problem + " ve eski dosya saklanamadı (" + error + "): " + file_.string() +
         " olduğu gibi bırakıldı; varsayılan ayarlarla devam ediliyor ve bu oturumda ayarlar kaydedilmeyecek.");
}

void ConfigManager::report(std::string line) {
  std::cerr << line << std::endl;
  std::lock_guard lk(mu_);
  notices_.push_back(std::move(line));
}

std::vector<std::string> ConfigManager::startup_notices() const {
  std::lock_guard lk(mu_);
  return notices_;
}

std::string ConfigManager::serialize() const {
  std::lock_guard lk(mu_);
  return data_.dump(2, ' ', false, Json::error_handler_t::replace);
}

void ConfigManager::save() {
  if (!persist_) return;
  std::lock_guard order(save_mu_);
  std::string text;
  try {
    text = serialize();
    // Long lists: the same document without indentation, which the reader
    // takes all the same.
    if (text.size() > SETTINGS_FILE_MAX_BYTES) {
      std::lock_guard lk(mu_);
      text = data_.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  } catch (const std::exception& e) {
    note_save_failure(e.what());
    return;
  }
  // Written, it would be set aside at the next start and the lists lost with
  // it; the last file that can be read stays instead.
  if (text.size() > SETTINGS_FILE_MAX_BYTES) {
    note_save_failure("dosya " + std::to_string(SETTINGS_FILE_MAX_BYTES) + " bayttan büyük olurdu");
    return;
  }
  std::string error;
  if (!replace_file_contents(file_, text, 0644, &error)) {
    note_save_failure(error);
    return;
  }
  std::lock_guard lk(failure_mu_);
  saves_failing_ = false;
  untold_failure_.clear();
}

void ConfigManager::note_save_failure(const std::string& reason) {
  std::function<void(const std::string&)> tell;
  std::string line;
  {
    std::lock_guard lk(failure_mu_);
    // A full disk fails every save after the first; saying so each time
    // would bury everything else in the log.
    if (saves_failing_) return;
    saves_failing_ = true;
    line = "[Q72 Ayarlar] Ayarlar kaydedilemedi (" + reason + "): " + file_.string() +
           " olduğu gibi bırakıldı; son değişiklikler bir sonraki açılışta geçerli olmayacak.";
    tell = on_save_failure_;
    if (!tell) untold_failure_ = line;
  }
  std::cerr << line << std::endl;
  if (!tell) return;
  try {
    tell(line);
  } catch (...) {
  }
}

void ConfigManager::set_save_failure_listener(std::function<void(const std::string&)> cb) {
  std::string untold;
  {
    std::lock_guard lk(failure_mu_);
    on_save_failure_ = cb;
    untold.swap(untold_failure_);
  }
  if (!cb || untold.empty()) return;
  try {
    cb(untold);
  } catch (...) {
  }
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

void ConfigManager::set(std::string_view key, Json value) {
  std::lock_guard lk(mu_);
  data_[std::string(key)] = std::move(value);
}

const DnsProfile& selected_dns_profile(const ConfigManager& config) {
  // A settings map without dns_profile selects the failover profile, not the
  // store's own default.
  return select_dns_profile(config.get(setting::DNS_PROFILE, FALLBACK_PROFILE_KEY));
}

}  // namespace q72
