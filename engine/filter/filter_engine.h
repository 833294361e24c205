#pragma once
// The filter's rule sets and the allow-or-block decision for one name.
#include <string>
#include <string_view>
#include <utility>

namespace q72 {

class ConfigManager;

class FilterEngine {
 public:
  explicit FilterEngine(ConfigManager& config);

  // (is_blocked, reason) for one name; never throws, takes no lock.
  std::pair<bool, std::string> check_domain(std::string_view raw_domain) const;
  bool is_adult_domain(std::string_view domain) const;
  long long rules_count() const;
  bool is_ready() const;
  void reload_all();
  void sync_user_lists();

  ConfigManager& config;
};

}  // namespace q72
