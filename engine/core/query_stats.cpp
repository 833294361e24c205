#include <cmath>

#include "common/text_util.h"
#include "engine/service/service.h"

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

void Q72AdBlockService::record_event(std::string_view domain_in, bool is_blocked, std::string_view protocol,
                                     std::string_view app_name, std::string_view reason) {
  std::string normalised;
  std::string_view domain = domain_in;
  if (!is_normal_domain(domain_in)) {
    normalised = normalise_domain(domain_in);
    domain = normalised;
  }
  if (domain.empty() || domain == "localhost" || domain == "127.0.0.1") return;

  const long long total = total_queries.fetch_add(1) + 1;
  if (is_blocked) {
    blocked_queries.fetch_add(1);
    std::lock_guard lk(_app_counts_mu);
    const std::string app(app_name);
    auto it = _app_blocked_counts.find(app);
    if (it == _app_blocked_counts.end()) {
      _app_blocked_counts[app] = 1;
    } else {
      *it = it->get<long long>() + 1;
    }
  }

  const double now = _now();
  const std::string_view entry_reason =
      !reason.empty() ? reason : (is_blocked ? std::string_view("Q72 DNS Torvelı") : std::string_view("Temiz Trafik"));
  // Only the newest entry is compared, by name and decision; a clock set back
  // keeps that entry "recent" until the clock passes it by a second. A new
  // entry is written into the slot of the oldest, reusing its strings.
  const bool added = _logs.push_front_unless_fill(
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
  if (total % 10 == 0) _counter_writer.request();
}

void Q72AdBlockService::reset_stats() {
  {
    std::lock_guard lk(_persist_mu);
    total_queries = 0;
    blocked_queries = 0;
    {
      std::lock_guard a(_app_counts_mu);
      _app_blocked_counts = Json::object();
    }
    _logs.clear();
    {
      std::lock_guard s(_seen_mu);
      _seen_live_sockets.clear();
    }
    config.edit([](Json& d) {
      d["total_queries"] = 0;
      d["blocked_queries"] = 0;
      d["app_blocked_counts"] = Json::object();
    });
    config.save();
  }
  run_logged_command("İstatistik Sıfırlama", {"echo", "Tüm istatistikler ve loglar sıfırlandı."});
  _notify();
}

int Q72AdBlockService::block_percentage() const {
  const long long total = total_queries.load();
  if (total <= 0) return 0;
  const double pct = std::trunc(static_cast<double>(blocked_queries.load()) * 100.0 / static_cast<double>(total));
  return pct >= 100.0 ? 100 : static_cast<int>(pct);
}

double Q72AdBlockService::estimated_data_saved_mb() const {
  return std::round(static_cast<double>(blocked_queries.load()) * 0.15 * 100.0) / 100.0;
}

void Q72AdBlockService::add_listener(std::function<void()> cb) {
  std::lock_guard lk(_listeners_mu);
  _listeners.push_back(std::move(cb));
}

void Q72AdBlockService::_notify() {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lk(_listeners_mu);
    copy = _listeners;
  }
  for (auto& cb : copy) {
    try {
      if (cb) cb();
    } catch (...) {
      // One broken listener must not keep the others (or the caller) from going on.
    }
  }
}

std::vector<TrafficLogEntry> Q72AdBlockService::logs_snapshot() const { return _logs.snapshot(); }

std::map<std::string, long long> Q72AdBlockService::app_blocked_counts_snapshot() const {
  std::lock_guard lk(_app_counts_mu);
  std::map<std::string, long long> out;
  for (const auto& [name, count] : _app_blocked_counts.items()) out[name] = count.get<long long>();
  return out;
}

AppBlockedCounts Q72AdBlockService::app_blocked_counts_in_order() const {
  std::lock_guard lk(_app_counts_mu);
  AppBlockedCounts out;
  out.reserve(_app_blocked_counts.size());
  for (const auto& [name, count] : _app_blocked_counts.items()) out.emplace_back(name, count.get<long long>());
  return out;
}

void Q72AdBlockService::_add_log_entry(TrafficLogEntry entry) { _logs.push_front(std::move(entry)); }

bool Q72AdBlockService::_mark_live_socket_seen(const std::string& key) {
  std::lock_guard lk(_seen_mu);
  return _seen_live_sockets.insert(key).second;
}

void Q72AdBlockService::flush_background_saves() { _counter_writer.flush(); }

void Q72AdBlockService::_persist_counters() {
  std::lock_guard lk(_persist_mu);
  const long long total = total_queries.load();
  const long long blocked = blocked_queries.load();
  Json apps;
  {
    std::lock_guard a(_app_counts_mu);
    apps = _app_blocked_counts;
  }
  config.edit([&](Json& d) {
    d["total_queries"] = total;
    d["blocked_queries"] = blocked;
    d["app_blocked_counts"] = std::move(apps);
  });
  config.save();
}

void Q72AdBlockService::_persist_counters_in_background() {
  if (_before_background_save) _before_background_save();
  _persist_counters();
}

}  // namespace q72
