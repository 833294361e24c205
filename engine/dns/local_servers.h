#pragma once
// The engine's local servers on the engine loop: the status endpoint
// (127.0.0.1:8554) and the DNS listeners (127.0.0.1:5354, UDP and TCP),
// opened afresh by each start of the loop thread and closed once it is gone.
// What a status connection gets is the caller's handler; the DNS listeners
// work on the Resolver.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>

#include "engine/core/engine_loop.h"
#include "engine/core/stream_server.h"
#include "engine/dns/resolver.h"

namespace q72 {

// Caps on the local servers' work in flight. At a cap the oldest gives way
// to the newcomer: the connection held longest is closed (ConnectionSlots);
// of the datagrams being resolved, half run to completion and the oldest of
// the other half goes unanswered once it has waited longer than a round
// trip, and while none has, the newcomer does (InFlightLimit).
struct ServerLimits {
  // Enough places that a flood of 2,000 slow queries a second still leaves
  // a newcomer its place (see InFlightLimit).
  std::size_t max_udp_in_flight = 1024;  // DNS datagrams being resolved
  std::size_t max_dns_tcp_clients = 64;  // open DNS-over-TCP connections
  std::size_t max_ipc_clients = 16;      // open status-endpoint connections
};

class LocalServers {
 public:
  // `loop` and `resolver` must outlive this object; `status_handler` serves
  // one status-endpoint connection.
  LocalServers(EngineLoop& loop, Resolver& resolver, ServerLimits limits, StreamHandler status_handler);
  LocalServers(const LocalServers&) = delete;
  LocalServers& operator=(const LocalServers&) = delete;

  // Starts the loop thread, which tries the three listeners in turn; one
  // that cannot be opened prints its line on standard output and costs only
  // itself. First the process's soft descriptor limit is raised, as far as
  // its hard limit allows, to make room for a socket per place of the caps. Returns without waiting for them; false, and nothing done, while
  // the loop thread runs.
  bool start();
  // True once the start has tried every listener (whether or not they
  // opened), false when `limit` passes first or no loop runs.
  bool wait_until_tried(std::chrono::milliseconds limit);
  // True while the DNS listeners (UDP and TCP) are open; waits up to
  // `limit` for a loop that is still opening them.
  bool dns_listeners_open(std::chrono::milliseconds limit);
  // Stops the loop, waits up to `limit` for its thread and joins it, then
  // closes the listeners. False (and nothing closed) when the thread did not
  // end in time. A later start opens everything afresh.
  bool stop(std::chrono::milliseconds limit = EngineLoop::STOP_WAIT);

 private:
  struct Opened;
  asio::awaitable<void> open_all();
  void close_all();

  EngineLoop& loop_;
  Resolver& resolver_;
  const ServerLimits limits_;
  const StreamHandler status_handler_;
  // What the running loop opened, kept so that a stop can close the
  // listeners (a later start then binds the ports afresh instead of finding
  // them taken).
  std::mutex mu_;
  std::shared_ptr<Opened> opened_;
};

}  // namespace q72
