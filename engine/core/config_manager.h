#pragma once
// The user's settings and the persisted counters: one JSON document in
// CONFIG_DIR/config.json. Every thread reads and edits it through the calls
// below, which take the store's lock; nobody holds a reference into it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/constants.h"
#include "engine/core/settings_schema.h"

namespace q72 {

// The command log's name for a settings save that failed.
inline constexpr std::string_view SETTINGS_SAVE_LABEL = "Ayarlar (Kaydet)";

class ConfigManager {
 public:
  static constexpr int SCHEMA_VERSION = 4;

  // Creates the settings folder (0700), sets the defaults, merges the file,
  // migrates it and saves. Throws std::filesystem::filesystem_error when the
  // folder cannot be created.
  ConfigManager();
  explicit ConfigManager(std::filesystem::path dir);

  // Merges the file into the settings. A file that can never be read is
  // renamed aside (config.json.bad-<time>) so the defaults can take its
  // place; one that merely could not be opened now (permission, I/O) is left
  // alone and this store stops saving. Either way one line goes to stderr.
  void load();
  // Writes the settings to a temporary file beside config.json and renames it
  // over the old one. Indented, or compact when the indented text would be
  // more than the reader takes; when even that is too large nothing is
  // written, so the next start still finds the last file it can read. A
  // failure leaves the old file as it was and is told once (stderr and the
  // save-failure listener) until a save succeeds again. Does nothing when the
  // file could not be read and must not be replaced.
  void save();
  // Told, with no lock held, of the first failing save after a good one (or
  // after the start), with the line that says so. A failure that came before
  // the listener was set is handed to it at once.
  void set_save_failure_listener(std::function<void(const std::string&)> cb);
  bool persists() const { return persist_; }
  // The lines construction printed about the settings file.
  std::vector<std::string> startup_notices() const;
  // The text save() writes.
  std::string serialize() const;

  Json snapshot() const;
  // One key (engine/core/settings_schema.h), converted the way its kind is
  // read; a missing key gives the key's default, or `missing` from a reader
  // with a fallback of its own.
  template <SettingKey K>
  typename K::Value get(const K& key) const {
    std::lock_guard lk(mu_);
    return read_setting(data_, key);
  }
  template <SettingKey K>
  typename K::Value get(const K& key, typename K::Value missing) const {
    std::lock_guard lk(mu_);
    return read_setting(data_, key, std::move(missing));
  }
  template <SettingKey K>
  void set(const K& key, typename K::Value value) {
    std::lock_guard lk(mu_);
    put_setting(data_, key, std::move(value));
  }
  // The raw value under any name, as stored and unconverted (as a hand-edited
  // file holds it); the program itself goes through the typed calls above.
  Json get(std::string_view key) const;  // null when missing
  void set(std::string_view key, Json value);

  // Runs f with the settings locked; f must not call back into the store.
  template <class F>
  auto edit(F&& f) {
    std::lock_guard lk(mu_);
    return f(data_);
  }

  const std::filesystem::path& file() const { return file_; }

  // The built-in defaults, in document order.
  static Json builtin_defaults();

 private:
  void construct();
  // Returns the list and object keys whose stored value had to be replaced.
  std::vector<std::string> settle_kinds();
  void migrate();
  // Renames the file aside before the defaults replace it; stops all saves
  // when that fails.
  void keep_old_file(const std::string& problem, const std::string& consequence);
  void report(std::string line);
  void note_save_failure(const std::string& reason);

  std::filesystem::path dir_, file_;
  mutable std::mutex mu_;
  std::mutex save_mu_;  // keeps whole saves in order
  Json data_;
  std::atomic<bool> persist_{true};
  std::vector<std::string> notices_;

  // Whether saves fail now, and the line about it nobody was told of yet.
  std::mutex failure_mu_;
  bool saves_failing_ = false;
  std::string untold_failure_;
  std::function<void(const std::string&)> on_save_failure_;
};

// The DNS_PROFILES entry named by the dns_profile setting, else the failover
// profile (also when the setting is missing): what the resolver asks and the
// host is pointed at.
const DnsProfile& selected_dns_profile(const ConfigManager& config);

}  // namespace q72
