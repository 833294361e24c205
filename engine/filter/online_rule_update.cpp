// FilterEngine::update_online_rules: the two feeds, the downloaded rule list
// and the rebuild that puts it in force.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "common/file_replace.h"
#include "common/text_util.h"
#include "engine/core/platform.h"
#include "engine/filter/feed_download.h"
#include "engine/filter/filter_engine.h"
#include "engine/filter/rule_feed_parser.h"

namespace q72 {
namespace {

std::string failure_text(std::string_view why) { return "Güncelleme başarısız: " + std::string(why); }

std::string success_text(size_t names, long long total) {
  return "AdGuard DNS Filter + Quorbenfeld kaynaklarından " + group_thousands(static_cast<long long>(names)) +
         " alan adı başarıyla güncellendi.\nToplam aktif kural: " + group_thousands(total);
}

// Sorted by bytes, one name a line, no line break after the last.
std::string rule_list_text(const std::vector<std::string>& names) {
  size_t bytes = 0;
  for (const auto& n : names) bytes += n.size() + TEXT_LINE_BREAK.size();
  std::string text;
  text.reserve(bytes);
  for (const auto& n : names) {
    if (!text.empty()) text.append(TEXT_LINE_BREAK);
    text.append(n);
  }
  return text;
}

}  // namespace

RuleUpdateResult FilterEngine::update_online_rules() { return update_online_rules(OnlineUpdateOptions{}); }

RuleUpdateResult FilterEngine::update_online_rules(const OnlineUpdateOptions& options) {
  // The window calls this from a worker thread: whatever goes wrong becomes
  // a failure text rather than an exception in the interface.
  try {
    std::vector<std::string> new_domains;
    std::vector<std::string> errors;
    {
      FeedClient client(options.limits, RULE_UPDATE_USER_AGENT);
      for (const RuleFeed& feed : options.sources) {
        try {
          FeedFetch got = client.fetch(feed.url);
          if (!got.ok) {
            errors.push_back(feed.title + ": " + got.error);
            continue;
          }
          // Invalid UTF-8 is dropped; a body that is valid already is not copied.
          if (!is_valid_utf8(got.body)) got.body = utf8_drop_invalid(got.body);
          parse_rule_feed(got.body, [&](std::string_view name) { new_domains.emplace_back(name); });
        } catch (const std::exception& e) {
          errors.push_back(feed.title + ": " + e.what());
        }
      }
    }
    std::sort(new_domains.begin(), new_domains.end());
    new_domains.erase(std::unique(new_domains.begin(), new_domains.end()), new_domains.end());
    if (new_domains.empty()) return {false, rules_count(), failure_text(join(errors, "; "))};

    // A new file renamed over the old one: a failed write leaves the previous
    // list, and the running sets, as they were.
    std::string write_error;
    if (!replace_file_contents(paths_.extra_rules, rule_list_text(new_domains), 0644, &write_error)) {
      const std::string file = paths_.extra_rules.filename().string();
      return {false, rules_count(), failure_text(file + " yazılamadı: " + write_error)};
    }
    const size_t collected = new_domains.size();
    new_domains = {};
    reload_all();
    const long long total = rules_count();
    return {true, total, success_text(collected, total)};
  } catch (const std::exception& e) {
    return {false, rules_count(), failure_text(e.what())};
  }
}

}  // namespace q72
