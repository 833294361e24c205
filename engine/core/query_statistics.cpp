#include "engine/core/query_statistics.h"

#include <cmath>

#include "common/text_util.h"
#include "engine/core/json_values.h"
#include "engine/core/settings_schema.h"

namespace q72 {
namespace {

// Surrounding white space off, lower case, trailing dots off.
std::string normalise_domain(std::string_view raw) {
  std::string d = to_lower_ascii(trim_view(raw));
  while (!d.empty() && d.back() == '.') d.pop_back();
  return d;
}

// What the resolver hands in (a question name) is normal already; only other
// callers pay for a normalised copy.
bool is_normal_domain(std::string_view d) {
  if (d.empty() || d.back() == '.' || trim_view(d).size() != d.size()) return false;
  for (char c : d)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

void assign_text(std::string& field, std::string_view text) { field.assign(text.data(), text.size()); }

}  // namespace

QueryStatistics::QueryStatistics(ConfigManager& config, WallClock clock, std::function<void()> before_background_save)
    : config_(config), clock_(std::move(clock)), before_background_save_(std::move(before_background_save)) {
  // A missing key takes its fallback; a present one is converted whatever it
  // holds (the store has already put the default in place of a value
  // without a usable form).
  total_queries_ = config_.get(setting::TOTAL_QUERIES);
  blocked_queries_ = config_.get(setting::BLOCKED_QUERIES);
  const Json apps = config_.get(setting::APP_BLOCKED_COUNTS);
  if (apps.is_object()) {
    // A member without a whole-number value counts nothing.
    for (const auto& [name, count] : apps.items())
      if (const auto n = json_int(count)) app_blocked_counts_[name] = *n;
  }
}

void QueryStatistics::record_event(std::string_view domain_in, bool is_blocked, std::string_view protocol,
                                   std::string_view app_name, std::string_view reason) {
  std::string normalised;
  std::string_view domain = domain_in;
  if (!is_normal_domain(domain_in)) {
    normalised = normalise_domain(domain_in);
    domain = normalised;
  }
  if (domain.empty() || domain == "localhost" || domain == "127.0.0.1") return;

  const long long total = total_queries_.fetch_add(1) + 1;
  if (is_blocked) {
    blocked_queries_.fetch_add(1);
    std::lock_guard lk(app_counts_mu_);
    const std::string app(app_name);
    auto it = app_blocked_counts_.find(app);
    if (it == app_blocked_counts_.end()) {
      app_blocked_counts_[app] = 1;
    } else {
      *it = it->get<long long>() + 1;
    }
  }

  const double now = clock_();
  const std::string_view entry_reason =
      !reason.empty() ? reason : (is_blocked ? std::string_view("Q72 DNS Torvelı") : std::string_view("Temiz Trafik"));
  // Only the newest entry is compared, by name and decision; a clock set back
  // keeps that entry "recent" until the clock passes it by a second. A new
  // entry is written into the slot of the oldest, reusing its strings.
  const bool added = logs_.push_front_unless_fill(
      [&](const TrafficLogEntry& newest) {
        return newest.domain == domain && newest.is_blocked == is_blocked && now - newest.timestamp < 1.0;
      },
      [&](TrafficLogEntry& entry) {
        entry.timestamp = now;
        assign_text(entry.domain, domain);
        entry.is_blocked = is_blocked;
        assign_text(entry.protocol, protocol);
        assign_text(entry.app_name, app_name);
        assign_text(entry.reason, entry_reason);
      });
  if (!added) return;

  // The total carries on from its saved value, so the saves fall on the totals
  // 10, 20, 30 ... Each total is reached by exactly one caller.
  if (total % 10 == 0) counter_writer_.request();
}

void QueryStatistics::reset() {
  std::lock_guard lk(persist_mu_);
  total_queries_ = 0;
  blocked_queries_ = 0;
  {
    std::lock_guard a(app_counts_mu_);
    app_blocked_counts_ = Json::object();
  }
  logs_.clear();
  {
    std::lock_guard s(seen_mu_);
    seen_live_sockets_.clear();
  }
  config_.edit([](Json& d) {
    put_setting(d, setting::TOTAL_QUERIES, 0);
    put_setting(d, setting::BLOCKED_QUERIES, 0);
    put_setting(d, setting::APP_BLOCKED_COUNTS, Json::object());
  });
  config_.save();
}

int QueryStatistics::block_percentage() const {
  const long long total = total_queries_.load();
  if (total <= 0) return 0;
  const double pct = std::trunc(static_cast<double>(blocked_queries_.load()) * 100.0 / static_cast<double>(total));
  return pct >= 100.0 ? 100 : static_cast<int>(pct);
}

double QueryStatistics::estimated_data_saved_mb() const {
  return std::round(static_cast<double>(blocked_queries_.load()) * 0.15 * 100.0) / 100.0;
}

std::vector<TrafficLogEntry> QueryStatistics::logs_snapshot() const { return logs_.snapshot(); }

std::map<std::string, long long> QueryStatistics::app_blocked_counts_snapshot() const {
  std::lock_guard lk(app_counts_mu_);
  std::map<std::string, long long> out;
  for (const auto& [name, count] : app_blocked_counts_.items()) out[name] = count.get<long long>();
  return out;
}

AppBlockedCounts QueryStatistics::app_blocked_counts_in_order() const {
  std::lock_guard lk(app_counts_mu_);
  AppBlockedCounts out;
  out.reserve(app_blocked_counts_.size());
  for (const auto& [name, count] : app_blocked_counts_.items()) out.emplace_back(name, count.get<long long>());
  return out;
}

void QueryStatistics::add_log_entry(TrafficLogEntry entry) { logs_.push_front(std::move(entry)); }

bool QueryStatistics::mark_live_socket_seen(const std::string& key) {
  std::lock_guard lk(seen_mu_);
  return seen_live_sockets_.insert(key).second;
}

void QueryStatistics::flush_background_saves() { counter_writer_.flush(); }

void QueryStatistics::stop_background_saves() { counter_writer_.stop(); }

void QueryStatistics::save() {
  std::lock_guard lk(persist_mu_);
  const long long total = total_queries_.load();
  const long long blocked = blocked_queries_.load();
  Json apps;
  {
    std::lock_guard a(app_counts_mu_);
    apps = app_blocked_counts_;
  }
  config_.edit([&](Json& d) {
    put_setting(d, setting::TOTAL_QUERIES, total);
    put_setting(d, setting::BLOCKED_QUERIES, blocked);
    put_setting(d, setting::APP_BLOCKED_COUNTS, std::move(apps));
  });
  config_.save();
}

void QueryStatistics::save_in_background() {
  if (before_background_save_) before_background_save_();
  save();
}

}  // namespace q72
