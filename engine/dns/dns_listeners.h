#pragma once
// The local resolver's two front ends on the engine loop. Neither looks
// inside a query beyond its length: the service's resolve_dns_query gives
// every answer, told the transport so it can apply the UDP size rule.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "engine/core/in_flight_limit.h"

namespace q72 {

class Q72AdBlockService;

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
class DnsShieldProtocol : public std::enable_shared_from_this<DnsShieldProtocol> {
 public:
  // At most `max_in_flight` datagrams are being resolved at once; one that
  // arrives beyond that is dropped (the client asks again).
  DnsShieldProtocol(Q72AdBlockService& engine_service, std::size_t max_in_flight);
  ~DnsShieldProtocol();

  // The endpoint is bound: from now on answers go out through `transport`.
  void connection_made(std::shared_ptr<asio::ip::udp::socket> transport);
  // Never waits: tests the length and the cap, then starts a task.
  void datagram_received(std::string data, asio::ip::udp::endpoint addr);
  asio::awaitable<void> _handle_udp_query(std::string data, asio::ip::udp::endpoint addr);

  // Reads datagrams until the transport is closed.
  asio::awaitable<void> serve();
  // One round of the receive path: reads what the socket holds (up to a
  // bound, so other work on the loop gets its turn), answers it and starts
  // the tasks of the queries that need an upstream. False once the transport
  // is closed.
  bool _serve_ready_datagrams();
  // Closes the transport; pending tasks send nothing more.
  void close();
  std::size_t in_flight() const { return _in_flight->in_use(); }

  Q72AdBlockService& service;
  std::shared_ptr<asio::ip::udp::socket> transport;

 private:
  // A query the road could not answer on the spot: the upstream part only,
  // as its first part has already run.
  void _forward(std::string data, asio::ip::udp::endpoint addr);
  asio::awaitable<void> _forward_udp_query(std::string data, asio::ip::udp::endpoint addr);

  // After a burst of forwarded queries has drained, the heap it used
  // (coroutine frames, upstream connections and their buffers) is handed
  // back to the system once the endpoint has been quiet for a moment.
  void _note_forward_done();
  void _trim_when_quiet();

  std::shared_ptr<InFlightLimit> _in_flight;
  std::size_t _forward_peak = 0;
  bool _trim_armed = false;
  std::unique_ptr<asio::steady_timer> _trim_timer;
  struct Batch;
  std::unique_ptr<Batch> _batch;  // receive and send buffers, reused
};

}  // namespace q72
