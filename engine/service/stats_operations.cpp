/*
 * Passes the service's statistics calls to stats_ and its listener calls to listeners_, keeping no
 * state here. Resetting is the one operation that does more: it clears the statistics, leaves a
 * record and then tells the listeners, in that order.
 */
#include "engine/service/service.h"

namespace q72 {

void Q72AdBlockService::record_event(std::string_view domain, bool is_blocked, std::string_view protocol,
                                     std::string_view app_name, std::string_view reason) {
  stats_.record_event(domain, is_blocked, protocol, app_name, reason);
}

void Q72AdBlockService::reset_stats() {
  stats_.reset();
  // The echo changes nothing on the host; it is run so that the reset leaves a record in the
  // command log.
  run_logged_command("İstatistik Sıfırlama", {"echo", "Tüm istatistikler ve loglar sıfırlandı."});
  notify();
}

int Q72AdBlockService::block_percentage() const { return stats_.block_percentage(); }

double Q72AdBlockService::estimated_data_saved_mb() const { return stats_.estimated_data_saved_mb(); }

// The id is dropped, so a callback added this way cannot be taken out through
// remove_change_listener; one that may outlive what it captures belongs in add_change_listener.
void Q72AdBlockService::add_listener(std::function<void()> cb) { listeners_.add(std::move(cb)); }

ChangeListenerId Q72AdBlockService::add_change_listener(std::function<void()> cb) {
  return listeners_.add(std::move(cb));
}

void Q72AdBlockService::remove_change_listener(ChangeListenerId id) { listeners_.remove(id); }

void Q72AdBlockService::notify() { listeners_.notify(); }

std::vector<TrafficLogEntry> Q72AdBlockService::logs_snapshot() const { return stats_.logs_snapshot(); }

std::map<std::string, long long> Q72AdBlockService::app_blocked_counts_snapshot() const {
  return stats_.app_blocked_counts_snapshot();
}

AppBlockedCounts Q72AdBlockService::app_blocked_counts_in_order() const { return stats_.app_blocked_counts_in_order(); }

void Q72AdBlockService::add_log_entry(TrafficLogEntry entry) { stats_.add_log_entry(std::move(entry)); }

bool Q72AdBlockService::mark_live_socket_seen(const std::string& key) { return stats_.mark_live_socket_seen(key); }

void Q72AdBlockService::flush_background_saves() { stats_.flush_background_saves(); }

}  // namespace q72
