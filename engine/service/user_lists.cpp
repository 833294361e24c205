/*
 * Adds and removes texts in the settings' JSON arrays, searching and changing inside one
 * config.edit call whose result goes back to the caller. Neither function saves; the caller does
 * that on true.
 */
#include "engine/service/user_lists.h"

#include "engine/core/config_manager.h"
#include "engine/core/settings_schema.h"

namespace q72 {

bool append_list_entry(ConfigManager& config, const ListSetting& key, const std::string& entry) {
  return config.edit([&](Json& data) {
    Json& list = data[key.name];
    // For a missing key, operator[] has just made a null member, so this one test covers both an
    // absent list and a value of another type.
    if (!list.is_array()) list = Json::array();
    for (const Json& e : list)
      if (e.is_string() && e.get_ref<const std::string&>() == entry) return false;
    list.push_back(entry);
    return true;
  });
}

bool remove_list_entry(ConfigManager& config, const ListSetting& key, const std::string& entry) {
  return config.edit([&](Json& data) {
    auto it = data.find(key.name);
    if (it == data.end() || !it->is_array()) return false;
    for (auto e = it->begin(); e != it->end(); ++e) {
      if (e->is_string() && e->get_ref<const std::string&>() == entry) {
        // Erasing invalidates the iterator, so the loop must be left at once.
        it->erase(e);
        return true;
      }
    }
    return false;
  });
}

}  // namespace q72
