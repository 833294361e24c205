/*
 * Starts, queries and stops the engine's local servers, and feeds the DNS guard heartbeats from a
 * coroutine on the engine loop. Starting goes in order: servers, heartbeats, the guard if
 * protection is on, then the dnsmasq configuration. The waits and the stop pass their time limit
 * to the local servers and return their answer.
 */
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/helper_protocol.h"
#include "engine/service/service.h"

namespace q72 {
namespace {

// On the engine loop, so the guard hears no beat while the loop is stuck.
asio::awaitable<void> beat_for_dns_guard(DnsGuardSupervisor& guard, std::uint64_t run) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (guard.beat(run)) {
    timer.expires_after(GUARD_HEARTBEAT_INTERVAL);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A failed or cancelled wait lands in ec instead of throwing, and ends the beats.
    if (ec) co_return;
  }
}

}  // namespace

void Q72AdBlockService::start_background_servers() {
  // Leaving here also keeps a repeated call from spawning a second heartbeat coroutine.
  if (!local_servers_.start()) return;
  asio::co_spawn(engine_loop_.context(), beat_for_dns_guard(dns_guard_, dns_guard_.begin_heartbeats()),
                 asio::detached);
  if (protection_.is_running()) dns_guard_.launch_startup_thread();
  host_network_->write_local_dnsmasq_config();
}

bool Q72AdBlockService::wait_for_servers(std::chrono::milliseconds limit) {
  return local_servers_.wait_until_tried(limit);
}

bool Q72AdBlockService::engine_loop_running() const { return engine_loop_.running(); }

bool Q72AdBlockService::dns_listeners_open(std::chrono::milliseconds limit) {
  return local_servers_.dns_listeners_open(limit);
}

bool Q72AdBlockService::stop_background_servers(std::chrono::milliseconds limit) {
  return local_servers_.stop(limit);
}

double Q72AdBlockService::measure_upstream_dns_latency() { return resolver_.measure_upstream_latency(); }

}  // namespace q72
