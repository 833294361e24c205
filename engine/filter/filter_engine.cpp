#include "engine/filter/filter_engine.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/file_replace.h"
#include "common/text_util.h"
#include "engine/core/config_manager.h"
#include "engine/core/constants.h"
#include "engine/core/platform.h"
#include "engine/core/settings_schema.h"
#include "engine/filter/builtin_domains.h"
#include "engine/core/default_whitelist.h"
#include "engine/filter/domain_decision.h"
#include "engine/filter/hosts_export.h"
#include "engine/filter/rule_file_reader.h"

namespace q72 {
namespace {

template <class Table>
DomainSet table_set(const Table& table) {
  DomainSetBuilder b;
  for (const auto& entry : table) {
    const std::string_view name = trim_view(entry);
    if (!name.empty()) b.add(to_lower_ascii(name));
  }
  return b.build();
}

// Built once: the tables never change while the program runs.
const DomainSet& protected_names() {
  static const DomainSet s = table_set(DEFAULT_WHITELIST_DOMAINS);
  return s;
}
const DomainSet& builtin_extra_set() {
  static const DomainSet s = table_set(BUILTIN_EXTRA_DOMAINS);
  return s;
}
const DomainSet& builtin_malware_set() {
  static const DomainSet s = table_set(BUILTIN_MALWARE_DOMAINS);
  return s;
}

// The bits of RuleSets::small_sets.
enum SetBit : uint8_t {
  PROTECTED = 1 << 0,
  USER_ALLOWED = 1 << 1,
  USER_BLOCKED = 1 << 2,
  ADULT = 1 << 3,
  MALWARE = 1 << 4,
  BUILTIN_AD = 1 << 5,
  BUILTIN_MALWARE = 1 << 6,
};

void index_small_sets(RuleSets& sets) {
  NameFlagTable t;
  t.add_all(protected_names(), PROTECTED);
  t.add_all(*sets.whitelist_set, USER_ALLOWED);
  t.add_all(*sets.blacklist_set, USER_BLOCKED);
  t.add_all(*sets.adult_set, ADULT);
  t.add_all(*sets.malware_set, MALWARE);
  t.add_all(builtin_extra_set(), BUILTIN_AD);
  t.add_all(builtin_malware_set(), BUILTIN_MALWARE);
  sets.small_sets = std::move(t);
}

bool is_local_name(std::string_view name) {
  return name.empty() || name == "localhost" || name == "127.0.0.1" || name == "::1";
}

bool is_adult_name(std::string_view name, uint8_t set_bits) {
  return (set_bits & ADULT) || has_adult_ending(name) || has_adult_keyword(name);
}

std::shared_ptr<const RuleSets> empty_rule_sets() {
  auto empty = std::make_shared<const DomainSet>();
  auto sets = std::make_shared<RuleSets>(RuleSets{empty, empty, empty, empty, empty, {}});
  index_small_sets(*sets);
  return sets;
}

}  // namespace

FilterPaths FilterPaths::defaults() { return {RULES_BIN_PATH, EXTRA_RULES_FILE, DNSMASQ_HOSTS_FILE}; }

FilterPaths FilterPaths::in_config_dir(const std::filesystem::path& config_dir) {
  return {RULES_BIN_PATH, config_dir / EXTRA_RULES_FILE.filename(), config_dir / DNSMASQ_HOSTS_FILE.filename()};
}

FilterEngine::FilterEngine(ConfigManager& c) : FilterEngine(c, FilterPaths::defaults()) {}

FilterEngine::FilterEngine(ConfigManager& c, FilterPaths paths)
    : config(c), paths_(std::move(paths)), sets_(empty_rule_sets()) {
  reload_all();
}

std::shared_ptr<const DomainSet> FilterEngine::build_user_set(const ListSetting& key) const {
  DomainSetBuilder b;
  // A missing list counts as empty here, whatever its default.
  for (const std::string& entry : config.get(key, TextList{})) {
    std::string_view name = trim_view(entry);
    if (name.empty()) continue;
    // Only the user's lists lose trailing dots: a name typed as "x.y." means x.y.
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    b.add(to_lower_ascii(name));
  }
  return std::make_shared<const DomainSet>(b.build());
}

void FilterEngine::reload_all() {
  // The files are read before the lock is taken, so neither a decision nor a
  // user-list edit waits for them.
  DomainSetBuilder block;
  for (auto name : BUILTIN_EXTRA_DOMAINS) block.add(name);
  const RuleLineSink add_block = [&block](std::string_view name) { block.add(name); };
  // A missing or damaged file leaves that source out, or its names after the
  // damage; the other sources still load.
  read_gzip_rule_file(paths_.rules_bin, add_block);
  read_text_rule_file(paths_.extra_rules, add_block);
  auto block_set = std::make_shared<const DomainSet>(block.build());
  auto adult_set = std::make_shared<const DomainSet>(table_set(BUILTIN_ADULT_DOMAINS));
  auto malware_set = std::make_shared<const DomainSet>(table_set(BUILTIN_MALWARE_DOMAINS));
  {
    std::lock_guard lk(lock_);
    auto next = std::make_shared<RuleSets>();
    next->block_set = std::move(block_set);
    next->adult_set = std::move(adult_set);
    next->malware_set = std::move(malware_set);
    next->whitelist_set = build_user_set(setting::WHITELIST);
    next->blacklist_set = build_user_set(setting::BLACKLIST);
    index_small_sets(*next);
    publish(std::move(next));
    ready_.store(true, std::memory_order_release);
  }
  // Outside the lock: the export takes it for its own snapshot.
  export_dnsmasq_blocklist();
#if defined(__GLIBC__)
  // The builders and the previous sets leave tens of megabytes of freed heap
  // behind, which glibc keeps resident; hand it back so a reload does not
  // leave the process twice its size.
  ::malloc_trim(0);
#endif
}

void FilterEngine::sync_user_lists() {
  {
    std::lock_guard lk(lock_);
    auto next = std::make_shared<RuleSets>(*rule_sets());
    next->whitelist_set = build_user_set(setting::WHITELIST);
    next->blacklist_set = build_user_set(setting::BLACKLIST);
    index_small_sets(*next);
    publish(std::move(next));
  }
  export_dnsmasq_blocklist();
}

std::shared_ptr<const RuleSets> FilterEngine::rule_sets() const {
  std::lock_guard lk(sets_mu_);
  return sets_;
}

void FilterEngine::publish(std::shared_ptr<const RuleSets> next) {
  {
    std::lock_guard lk(sets_mu_);
    sets_.swap(next);
  }
  // `next` now holds the previous generation; when no reader holds it any
  // more it is freed here, outside the pointer's lock.
}

void FilterEngine::export_dnsmasq_blocklist() {
  try {
    std::lock_guard one_at_a_time(export_mu_);
    const bool include_adult = config.get(setting::ADULT_BLOCK, false);
    std::shared_ptr<const RuleSets> sets;
    {
      // Published sets are never changed, so holding the lock for the
      // pointer alone gives the same snapshot as doing the set arithmetic
      // under it.
      std::lock_guard lk(lock_);
      sets = rule_sets();
    }
    const std::string text = render_hosts_export(*sets, include_adult, protected_names(), TEXT_LINE_BREAK);
    // dnsmasq may drop to another user before it reads the file.
    replace_file_contents(paths_.hosts_export, text, 0644);
  } catch (...) {
    // A missing or unwritable settings folder only means no export.
  }
}

long long FilterEngine::rules_count() const {
  const auto sets = rule_sets();
  long long n = static_cast<long long>(sets->block_set->size() + sets->malware_set->size() +
                                       sets->blacklist_set->size());
  // A missing key counts as off here and in the decision, whatever its default.
  if (config.get(setting::ADULT_BLOCK, false)) n += static_cast<long long>(sets->adult_set->size());
  return n;
}

bool FilterEngine::matches_domain_or_suffix(std::string_view domain, const DomainSet& target_set) {
  return q72::matches_domain_or_suffix(domain, target_set);
}

bool FilterEngine::is_adult_domain(std::string_view raw_domain) const {
  const NormalizedName normalized(raw_domain);
  const std::string_view name = normalized.view();
  if (name.empty()) return false;
  const SuffixKeys keys(name);
  return is_adult_name(name, rule_sets()->small_sets.lookup_any(keys));
}

std::pair<bool, std::string> FilterEngine::check_domain(std::string_view raw_domain) const {
  const FilterDecision d = decide(raw_domain);
  return {d.is_blocked, std::string(d.reason)};
}

FilterDecision FilterEngine::decide(std::string_view raw_domain) const {
  const NormalizedName normalized(raw_domain);
  const std::string_view name = normalized.view();
  if (is_local_name(name)) return {false, REASON_LOCAL};

  // One generation of the sets for the whole decision.
  const auto sets = rule_sets();
  const SuffixKeys keys(name);
  // The block set is the one too large for the caches: its slots load while
  // the small sets are tested.
  prefetch_keys(keys, *sets->block_set);

  const uint8_t in = sets->small_sets.lookup_any(keys);

  if (in & (PROTECTED | USER_ALLOWED)) return {false, REASON_ALLOWED};
  if (in & USER_BLOCKED) return {true, REASON_USER_BLOCK};
  // Mail hosts stay reachable even when a downloaded list names them; only the
  // hand-picked built-in tables override that.
  const bool in_builtin_tables = in & (BUILTIN_AD | BUILTIN_MALWARE);
  if (!in_builtin_tables && has_mail_prefix(name)) return {false, REASON_MAIL_EXEMPT};
  if (is_adult_name(name, in)) {
    // Read only here, and through the settings' lock: the window changes it.
    if (config.get(setting::ADULT_BLOCK, false)) return {true, REASON_ADULT_BLOCKED};
    if (!in_builtin_tables) return {false, REASON_ADULT_ALLOWED};
  }
  if (in & MALWARE) return {true, REASON_MALWARE};
  if (q72::matches_domain_or_suffix(keys, *sets->block_set)) return {true, REASON_ADS};
  return {false, REASON_CLEAN};
}

}  // namespace q72
