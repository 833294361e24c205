#pragma once
// The open connections of one local TCP listener, up to a cap. A full
// listener makes room for a new connection by closing the one that has
// waited longest on its client, so connections that sit idle (or trickle a
// byte now and then) cannot keep everybody else out; only connections the
// engine is working for are safe from that. All of it runs on the engine
// loop thread.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

#include <asio/ip/tcp.hpp>

namespace q72 {

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
  struct Entry {
    asio::ip::tcp::socket socket;
    // When it began to wait on its client, as a count of such beginnings:
    // the smallest has waited longest.
    std::uint64_t waiting_since = 0;
    bool waiting = true;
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
    // From now on the connection waits on its client: for the next request,
    // or for it to take an answer. Waiting already, it keeps its place in
    // the line.
    void waiting();
    // The engine works for the client (the request is in hand); the
    // connection is not closed to make room until it waits again.
    void working();

   private:
    friend class ConnectionSlots;
    Lease(std::shared_ptr<ConnectionSlots> owner, std::list<Entry>::iterator entry)
        : owner_(std::move(owner)), entry_(entry) {}
    std::shared_ptr<ConnectionSlots> owner_;
    std::list<Entry>::iterator entry_;
  };

  static std::shared_ptr<ConnectionSlots> create(std::size_t cap);

  // A place for a connection that has just been accepted, waiting on its
  // client. When all places are taken, the connection that has waited
  // longest is closed (its task sees its pending read or write fail) and the
  // new one takes its place; when every connection is being worked for, the
  // new one is closed instead and none is given.
  std::optional<Lease> admit(asio::ip::tcp::socket conn);

  std::size_t open_count() const { return open_; }
  std::size_t cap() const { return cap_; }

 private:
  explicit ConnectionSlots(std::size_t cap) : cap_(cap) {}
  bool close_longest_waiting();

  const std::size_t cap_;
  std::size_t open_ = 0;
  std::uint64_t next_wait_ = 0;
  std::list<Entry> entries_;
};

}  // namespace q72
