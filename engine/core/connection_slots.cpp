#include "engine/core/connection_slots.h"

namespace q72 {

std::shared_ptr<ConnectionSlots> ConnectionSlots::create(std::size_t cap) {
  return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(cap));
}

std::optional<ConnectionSlots::Lease> ConnectionSlots::admit(asio::ip::tcp::socket conn) {
  if (open_ >= cap_ && !close_longest_waiting()) {
    asio::error_code ignored;
    conn.close(ignored);
    return std::nullopt;
  }
  entries_.push_front(Entry{std::move(conn), next_wait_++});
  ++open_;
  return Lease(shared_from_this(), entries_.begin());
}

bool ConnectionSlots::close_longest_waiting() {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->closed || !it->waiting) continue;
    if (oldest == entries_.end() || it->waiting_since < oldest->waiting_since) oldest = it;
  }
  if (oldest == entries_.end()) return false;
  asio::error_code ignored;
  oldest->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  oldest->socket.close(ignored);
  oldest->closed = true;
  --open_;
  return true;
}

ConnectionSlots::Lease::Lease(Lease&& o) noexcept : owner_(std::move(o.owner_)), entry_(o.entry_) {}

ConnectionSlots::Lease::~Lease() {
  if (!owner_) return;
  if (!entry_->closed) --owner_->open_;
  owner_->entries_.erase(entry_);
}

void ConnectionSlots::Lease::waiting() {
  if (entry_->waiting) return;
  entry_->waiting = true;
  entry_->waiting_since = owner_->next_wait_++;
}

void ConnectionSlots::Lease::working() { entry_->waiting = false; }

}  // namespace q72
