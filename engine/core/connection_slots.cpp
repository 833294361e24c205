#include "engine/core/connection_slots.h"

namespace q72 {

std::shared_ptr<ConnectionSlots> ConnectionSlots::create(std::size_t cap) {
  return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(cap));
}

ConnectionSlots::Lease ConnectionSlots::admit(asio::ip::tcp::socket conn) {
  if (open_ >= cap_) close_longest_held();
  entries_.push_back(Entry{std::move(conn), std::make_shared<asio::cancellation_signal>()});
  ++open_;
  return Lease(shared_from_this(), std::prev(entries_.end()));
}

void ConnectionSlots::close_longest_held() {
  for (Entry& e : entries_) {
    if (e.closed) continue;
    asio::error_code ignored;
    e.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    e.socket.close(ignored);
    e.closed = true;
    --open_;
    // Its task may be waiting on something other than the socket (an
    // upstream, say): the cancellation reaches that wait too. Only handlers
    // are queued from here; none runs before we return.
    e.cancel->emit(asio::cancellation_type::terminal);
    return;
  }
}

ConnectionSlots::Lease::Lease(Lease&& o) noexcept : owner_(std::move(o.owner_)), entry_(o.entry_) {}

ConnectionSlots::Lease::~Lease() {
  if (!owner_) return;
  if (!entry_->closed) --owner_->open_;
  owner_->entries_.erase(entry_);
}

}  // namespace q72
