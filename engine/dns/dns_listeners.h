#pragma once
// The local resolver's two front ends on the engine loop. Neither looks
// inside a query beyond its length: the Resolver gives every answer, told
// the transport so it can apply the UDP size rule.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "engine/core/connection_slots.h"
#include "engine/core/in_flight_limit.h"
#include "engine/dns/resolver.h"

namespace q72 {

// Below a DNS header there is nothing to answer.
inline constexpr std::size_t DNS_MIN_QUERY = 12;
// Length prefixes a TCP client may announce; anything else closes it.
inline constexpr std::size_t DNS_TCP_MIN_QUERY = 12;
inline constexpr std::size_t DNS_TCP_MAX_QUERY = 4096;
// TCP waits: the next length prefix (also the idle time between queries),
// the query behind it, and handing the answer to the connection.
inline constexpr std::chrono::milliseconds DNS_TCP_PREFIX_WAIT{5000};
inline constexpr std::chrono::milliseconds DNS_TCP_QUERY_WAIT{3000};
inline constexpr std::chrono::milliseconds DNS_TCP_DRAIN_WAIT{2000};

// The UDP endpoint. Datagrams are read and answered in batches: what the
// road answers without an upstream (the health name, filtered names, cache
// hits) is answered on the spot, on the receive path; every other datagram
// goes on in a task of its own, so a slow upstream never holds up the next
// datagram and answers leave as they are ready, in any order.
class UdpDnsListener : public std::enable_shared_from_this<UdpDnsListener> {
 public:
  // At most `max_in_flight` datagrams are being resolved at once; beyond
  // that the oldest of those that may give way does so to the newcomer (and
  // gets no answer) once it has waited longer than a round trip, else the
  // newcomer is dropped (InFlightLimit). `resolver` must outlive the
  // listener's tasks.
  UdpDnsListener(Resolver& resolver, std::size_t max_in_flight);
  ~UdpDnsListener();

  // The endpoint is bound: from now on answers go out through `socket`.
  void start(std::shared_ptr<asio::ip::udp::socket> socket);

  // Reads datagrams until the socket is closed.
  asio::awaitable<void> serve();
  // Closes the socket; pending tasks send nothing more.
  void close();
  std::size_t in_flight() const { return in_flight_->in_use(); }

 private:
  // One round of the receive path: reads what the socket holds (up to a
  // bound, so other work on the loop gets its turn), answers it and starts
  // the tasks of the queries that need an upstream. False once the socket
  // is closed.
  bool serve_ready_datagrams();
  // A query the road could not answer on the spot: the upstream part only,
  // as its first part has already run.
  void forward(std::string data, asio::ip::udp::endpoint addr);
  static asio::awaitable<void> forward_udp_query(std::shared_ptr<UdpDnsListener> self, InFlightLimit::Slot slot,
                                                 std::string data, asio::ip::udp::endpoint addr);

  // After a burst of forwarded queries has drained, the heap it used
  // (coroutine frames, upstream connections and their buffers) is handed
  // back to the system once the endpoint has been quiet for a moment.
  void note_forward_done();
  void trim_when_quiet();

  Resolver& resolver_;
  std::shared_ptr<asio::ip::udp::socket> socket_;
  std::shared_ptr<InFlightLimit> in_flight_;
  std::size_t forward_peak_ = 0;
  bool trim_armed_ = false;
  std::unique_ptr<asio::steady_timer> trim_timer_;
  struct Batch;
  std::unique_ptr<Batch> batch_;  // receive and send buffers, reused
};

// One DNS-over-TCP connection (a StreamHandler): length-prefixed queries
// answered one at a time, in order, until the client is done, idle too long
// or sends a length outside DNS_TCP_MIN_QUERY..DNS_TCP_MAX_QUERY. The health
// name alone is answered out of turn, at once, while an earlier query waits
// on an upstream. What needs no wait is answered in the call; the task
// returned carries on with the rest. A query that needs an upstream holds a
// place of `upstream` meanwhile: one domain's names get no more than its
// share, so another user's churn of fresh names under one domain costs no
// upstream work beyond it (the connection of a query past the share ends,
// as when no upstream answers). `upstream` must have room for every
// connection, so that only the share decides.
std::optional<asio::awaitable<void>> serve_tcp_dns_client(Resolver& resolver,
                                                          const std::shared_ptr<InFlightLimit>& upstream,
                                                          ConnectionSlots::Lease& conn);

}  // namespace q72
