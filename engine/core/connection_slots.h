#pragma once
// The open connections of one local TCP listener, up to a cap. A full
// listener makes room for a new connection by closing the one it has held
// longest, whatever that one is doing: sitting idle, trickling a byte now and
// then, or waiting on an upstream for its query. So however many connections
// another local user opens and keeps busy, a new client (the DNS guard's
// health probe among them) always gets in, and keeps its place until `cap`
// newer connections have come after it. The task that served a closed
// connection is cancelled, so the work it had started (an upstream query)
// ends with it. All of it runs on the engine loop thread.
#include <cstddef>
#include <list>
#include <memory>

#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>

namespace q72 {

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
  struct Entry {
    asio::ip::tcp::socket socket;
    // Ends the connection's task when it gives way. Shared with that task's
    // completion handler, which must keep it alive until the task is gone.
    std::shared_ptr<asio::cancellation_signal> cancel;
    bool closed = false;  // closed to make room; no longer counted
  };

 public:
  // One connection's place, held by the task that serves it. It owns the
  // socket; the place is given back when the lease goes.
  class Lease {
   public:
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    asio::ip::tcp::socket& socket() { return entry_->socket; }
    // The signal that cancels the serving task when the connection gives
    // way; whoever starts that task binds it to the task's completion.
    const std::shared_ptr<asio::cancellation_signal>& cancellation() const { return entry_->cancel; }

   private:
    friend class ConnectionSlots;
    Lease(std::shared_ptr<ConnectionSlots> owner, std::list<Entry>::iterator entry)
        : owner_(std::move(owner)), entry_(entry) {}
    std::shared_ptr<ConnectionSlots> owner_;
    std::list<Entry>::iterator entry_;
  };

  // `cap` is at least 1.
  static std::shared_ptr<ConnectionSlots> create(std::size_t cap);

  // A place for a connection that has just been accepted. When all places
  // are taken, the connection held longest is closed (its task sees its
  // pending read or write fail, and is cancelled) and the new one takes its
  // place.
  Lease admit(asio::ip::tcp::socket conn);

  std::size_t open_count() const { return open_; }
  std::size_t cap() const { return cap_; }

 private:
  explicit ConnectionSlots(std::size_t cap) : cap_(cap < 1 ? 1 : cap) {}
  void close_longest_held();

  const std::size_t cap_;
  std::size_t open_ = 0;
  std::list<Entry> entries_;  // in the order they were admitted
};

}  // namespace q72
