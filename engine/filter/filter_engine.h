#pragma once
// The filter's rule sets and the allow-or-block decision for one name.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "engine/filter/domain_set.h"
#include "engine/filter/name_flags.h"
#include "engine/filter/rule_update.h"

namespace q72 {

class ConfigManager;
struct ListSetting;

// Where the filter reads its rule files and writes its hosts export.
struct FilterPaths {
  std::filesystem::path rules_bin;     // shipped gzip rule asset
  std::filesystem::path extra_rules;   // downloaded rule list
  std::filesystem::path hosts_export;  // hosts-format copy of the block list
  // RULES_BIN_PATH, EXTRA_RULES_FILE and DNSMASQ_HOSTS_FILE.
  static FilterPaths defaults();
  // The shipped asset, with the downloaded list and the export in the
  // settings folder `config_dir` (CONFIG_DIR gives defaults()).
  static FilterPaths in_config_dir(const std::filesystem::path& config_dir);
};

// One published generation of the five rule sets. Never changed once
// published; a rebuild publishes a new one, sharing the sets it did not rebuild.
struct RuleSets {
  std::shared_ptr<const DomainSet> block_set;      // built-in ad table, rule asset, downloaded rules
  std::shared_ptr<const DomainSet> adult_set;      // built-in adult table
  std::shared_ptr<const DomainSet> malware_set;    // built-in malware table
  std::shared_ptr<const DomainSet> whitelist_set;  // setting `whitelist`
  std::shared_ptr<const DomainSet> blacklist_set;  // setting `blacklist`
  // Every set above but block_set, with the protected names and the built-in
  // ad and malware tables, as one table: one lookup per name tests them all.
  NameFlagTable small_sets;
};

// A decision whose reason is one of the fixed texts of domain_decision.h.
struct FilterDecision {
  bool is_blocked = false;
  std::string_view reason;
};

class FilterEngine {
 public:
  // Loads every rule set before returning; a missing or damaged rule file
  // only leaves that source out.
  explicit FilterEngine(ConfigManager& config);
  FilterEngine(ConfigManager& config, FilterPaths paths);
  FilterEngine(const FilterEngine&) = delete;
  FilterEngine& operator=(const FilterEngine&) = delete;

  // Rebuilds every set from the tables, the rule files and the settings, then
  // rewrites the hosts export. Safe from any thread, also while another
  // rebuild runs.
  void reload_all();
  // Rebuilds only the user's allow and block sets from the settings, then
  // rewrites the hosts export. Reads no file.
  void sync_user_lists();
  // Rewrites the hosts-format copy of the block list (paths().hosts_export)
  // from the sets in force; every rebuild ends with it. Replaces the file
  // whole, one export at a time; a failure leaves the previous file and is
  // not reported.
  void export_dnsmasq_blocklist();

  // Names in the block, malware and user block sets, plus the adult set while
  // the setting `adult_block` is on.
  long long rules_count() const;

  // The suffix rule: `domain`, exactly as given, or one of its parent
  // suffixes of two or more labels is in the set.
  static bool matches_domain_or_suffix(std::string_view domain, const DomainSet& target_set);
  // Adult by the adult table, the adult endings or the keywords, whatever the
  // `adult_block` setting says.
  bool is_adult_domain(std::string_view raw_domain) const;
  // (is_blocked, reason) for any text; never waits for a rebuild.
  std::pair<bool, std::string> check_domain(std::string_view raw_domain) const;
  // The same decision without building a string: what the DNS path calls.
  FilterDecision decide(std::string_view raw_domain) const;

  // Downloads the two rule feeds, replaces the downloaded rule list with the
  // names they gave and rebuilds every set. Blocking (two downloads, a file
  // write and a rebuild); failures end up in the result, never in an
  // exception. Nothing changes when no name was collected.
  RuleUpdateResult update_online_rules();
  RuleUpdateResult update_online_rules(const OnlineUpdateOptions& options);

  bool is_ready() const { return ready_.load(std::memory_order_acquire); }
  // The sets in force now; they stay valid for as long as the caller keeps them.
  std::shared_ptr<const RuleSets> rule_sets() const;
  const FilterPaths& paths() const { return paths_; }

  ConfigManager& config;

 private:
  std::shared_ptr<const DomainSet> build_user_set(const ListSetting& key) const;
  void publish(std::shared_ptr<const RuleSets> next);

  const FilterPaths paths_;
  // Held only to copy or swap the pointer, never while anything is built or
  // freed. (std::atomic<std::shared_ptr> is a spin lock in libstdc++ too, and
  // the one of GCC 12 is not race-free by the memory model.)
  mutable std::mutex sets_mu_;
  std::shared_ptr<const RuleSets> sets_;
  std::atomic<bool> ready_{false};
  // Orders the publications of rebuilds (and the hosts export's snapshot).
  std::mutex lock_;
  // One hosts export at a time, each from the sets in force when it starts:
  // the file always ends up holding the latest one whole.
  std::mutex export_mu_;
};

}  // namespace q72
