/*
 * Each reader finds its key through one shared lookup and converts the value on the way out,
 * leaving the document unchanged. A document that is no object therefore reads like an empty one,
 * giving fallbacks throughout.
 */
#include "engine/core/settings_schema.h"

#include "engine/core/json_values.h"

namespace q72 {
namespace {

// The pointer refers into `doc`, so it must not outlive it or a change to it. A stored null gives
// a non-null pointer: the key counts as present.
const Json* find_setting(const Json& doc, const char* name) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find(name);
  return it == doc.end() ? nullptr : &*it;
}

}  // namespace

bool read_setting(const Json& doc, const TruthSetting& key, bool missing) {
  const Json* v = find_setting(doc, key.name);
  return v ? json_truth(*v) : missing;
}

long long read_setting(const Json& doc, const NumberSetting& key, long long missing) {
  const Json* v = find_setting(doc, key.name);
  return v ? json_int(*v).value_or(missing) : missing;
}

std::string read_setting(const Json& doc, const TextSetting& key, std::string missing) {
  const Json* v = find_setting(doc, key.name);
  return v && v->is_string() ? v->get<std::string>() : std::move(missing);
}

TextList read_setting(const Json& doc, const ListSetting& key, TextList missing) {
  const Json* v = find_setting(doc, key.name);
  if (!v) return missing;
  TextList out;
  // A whitelist stored as "a.example" reads as empty, not as the default list.
  if (!v->is_array()) return out;
  for (const auto& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

Json read_setting(const Json& doc, const RecordSetting& key, Json missing) {
  const Json* v = find_setting(doc, key.name);
  return v ? *v : std::move(missing);
}

Json new_settings_document() {
  using namespace setting;
  Json d = Json::object();
  // The key's type picks the default's overload; ordered_json keeps insertion order, so reordering
  // these calls reorders the file.
  const auto add = [&d](const auto& key) { put_setting(d, key, setting_default(key)); };
  add(SCHEMA_VERSION);
  add(ENABLED);
  add(WIREGUARD_ENABLED);
  add(KILLSWITCH_ENABLED);
  add(MTU_VALUE);
  add(DNS_PROFILE);
  add(USE_DNSMASQ);
  add(ADULT_BLOCK);
  add(BLOCK_MALWARE);
  add(MINIMIZE_TO_TRAY);
  add(WHITELIST);
  add(BLACKLIST);
  add(SPLIT_TUNNEL_IPS);
  add(TRUSTED_APPS);
  add(TOTAL_QUERIES);
  add(BLOCKED_QUERIES);
  add(APP_BLOCKED_COUNTS);
  return d;
}

}  // namespace q72
