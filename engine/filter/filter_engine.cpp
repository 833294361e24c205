#include "engine/filter/filter_engine.h"

#include "engine/core/config_manager.h"

namespace q72 {

// Placeholder until the rule sets land: allows every name.
FilterEngine::FilterEngine(ConfigManager& c) : config(c) {}
std::pair<bool, std::string> FilterEngine::check_domain(std::string_view) const {
  return {false, "Temiz Trafik"};
}
bool FilterEngine::is_adult_domain(std::string_view) const { return false; }
long long FilterEngine::rules_count() const { return 0; }
bool FilterEngine::is_ready() const { return true; }
void FilterEngine::reload_all() {}
void FilterEngine::sync_user_lists() {}

}  // namespace q72
