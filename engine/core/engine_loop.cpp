#include <iostream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>

#include "engine/service/service.h"
#include "engine/core/stream_server.h"
#include "engine/dns/dns_listeners.h"

namespace q72 {

// What _start_servers opened, kept so that a stop can close the listeners
// (a later start then binds the ports afresh instead of finding them taken).
struct EngineServers {
  std::shared_ptr<asio::ip::tcp::acceptor> ipc;
  std::shared_ptr<DnsShieldProtocol> dns_udp;
  std::shared_ptr<asio::ip::tcp::acceptor> dns_tcp;

  void close() {
    asio::error_code ignored;
    if (ipc) ipc->close(ignored);
    if (dns_udp) dns_udp->close();
    if (dns_tcp) dns_tcp->close(ignored);
  }
};

namespace {

void print_start_failure(const char* listener, int port, const std::string& error) {
  std::cout << listener << " Port " << port << " başlatılamadı: " << error << std::endl;
}

}  // namespace

void Q72AdBlockService::start_background_servers() {
  {
    std::lock_guard lk(_thread_mu);
    if (_thread.joinable() && !_loop_thread_done) return;
    // A loop thread that has ended is reaped, and what it left open closed,
    // before a new one takes its place.
    if (_thread.joinable()) _thread.join();
    if (_servers) _servers->close();
    _servers.reset();
    _loop.restart();
    _loop_thread_done = false;
    _servers_started = false;
    _thread = std::thread([this] { _run_event_loop(); });
  }
  if (protection_.is_running()) dns_guard_.launch_startup_thread();
  host_network_->write_local_dnsmasq_config();
}

void Q72AdBlockService::_run_event_loop() {
  auto work = asio::make_work_guard(_loop);
  asio::co_spawn(_loop, _start_servers(), asio::detached);
  // One failing handler must not take every listener with it: the loop goes
  // on until it is stopped.
  for (;;) {
    try {
      _loop.run();
      break;
    } catch (...) {
    }
  }
  std::lock_guard lk(_thread_mu);
  _loop_thread_done = true;
  _servers_started = true;  // nobody waits for servers of a loop that ended
  _thread_cv.notify_all();
}

asio::awaitable<void> Q72AdBlockService::_start_servers() {
  auto ex = co_await asio::this_coro::executor;
  auto servers = std::make_shared<EngineServers>();
  const auto port_of = [](int p) { return static_cast<unsigned short>(p); };

  try {
    servers->ipc = open_stream_listener(ex, STATUS_HOST, port_of(STATUS_PORT));
    asio::co_spawn(ex,
                   accept_connections(servers->ipc, ConnectionSlots::create(_server_limits.max_ipc_clients),
                                      [this](ConnectionSlots::Lease c) { return status_endpoint_.handle_client(std::move(c)); }),
                   asio::detached);
  } catch (const std::exception& e) {
    servers->ipc.reset();
    print_start_failure("[Q72 IPC]", STATUS_PORT, e.what());
  }

  try {
    auto sock = std::make_shared<asio::ip::udp::socket>(
        ex, asio::ip::udp::endpoint(asio::ip::make_address(DNS_HOST), port_of(DNS_PORT)));
    servers->dns_udp = std::make_shared<DnsShieldProtocol>(*this, _server_limits.max_udp_in_flight);
    servers->dns_udp->connection_made(std::move(sock));
    asio::co_spawn(ex, servers->dns_udp->serve(), asio::detached);
  } catch (const std::exception& e) {
    servers->dns_udp.reset();
    print_start_failure("[Q72 DNS UDP]", DNS_PORT, e.what());
  }

  try {
    servers->dns_tcp = open_stream_listener(ex, DNS_HOST, port_of(DNS_PORT));
    asio::co_spawn(
        ex,
        accept_connections(servers->dns_tcp, ConnectionSlots::create(_server_limits.max_dns_tcp_clients),
                           [this](ConnectionSlots::Lease c) { return _handle_tcp_dns_client(std::move(c)); }),
        asio::detached);
  } catch (const std::exception& e) {
    servers->dns_tcp.reset();
    print_start_failure("[Q72 DNS TCP]", DNS_PORT, e.what());
  }

  std::lock_guard lk(_thread_mu);
  _servers = std::move(servers);
  _servers_started = true;
  _thread_cv.notify_all();
}

bool Q72AdBlockService::wait_for_servers(std::chrono::milliseconds limit) {
  std::unique_lock lk(_thread_mu);
  if (!_thread.joinable()) return false;
  return _thread_cv.wait_for(lk, limit, [this] { return _servers_started && !_loop_thread_done; });
}

bool Q72AdBlockService::dns_listeners_open(std::chrono::milliseconds limit) {
  std::unique_lock lk(_thread_mu);
  if (!_thread.joinable()) return false;
  _thread_cv.wait_for(lk, limit, [this] { return _servers_started; });
  return !_loop_thread_done && _servers && _servers->dns_udp && _servers->dns_tcp;
}

bool Q72AdBlockService::engine_loop_running() const {
  std::lock_guard lk(_thread_mu);
  return _thread.joinable() && !_loop_thread_done;
}

bool Q72AdBlockService::stop_background_servers(std::chrono::milliseconds limit) {
  // From a task of the loop itself the thread cannot be waited for: it ends
  // once that task returns.
  if (_loop.get_executor().running_in_this_thread()) {
    _loop.stop();
    return false;
  }
  std::unique_lock lk(_thread_mu);
  if (!_thread.joinable()) return true;
  _loop.stop();
  if (!_thread_cv.wait_for(lk, limit, [this] { return _loop_thread_done; })) return false;
  _thread.join();
  // The loop runs nowhere now, so its objects may be touched from here.
  if (_servers) _servers->close();
  _servers.reset();
  return true;
}

void Q72AdBlockService::_finish_background_threads() {
  if (stop_background_servers()) return;
  // A handler that never returns: waiting on is still better than tearing
  // down what it works on.
  std::thread t;
  {
    std::lock_guard lk(_thread_mu);
    t.swap(_thread);
  }
  if (t.joinable()) t.join();
}

}  // namespace q72
