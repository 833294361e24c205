#include "engine/dns/local_servers.h"

#include <sys/resource.h>

#include <algorithm>
#include <iostream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>

#include "engine/core/constants.h"
#include "engine/core/in_flight_limit.h"
#include "engine/dns/dns_listeners.h"

namespace q72 {

struct LocalServers::Opened {
  std::shared_ptr<asio::ip::tcp::acceptor> ipc;
  std::shared_ptr<UdpDnsListener> dns_udp;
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

// Descriptors the program holds beside the caps' (its files, pipes, the
// window's, the pooled upstream connections).
constexpr rlim_t DESCRIPTORS_BESIDE_THE_CAPS = 1024;

// Every place of the caps may hold a socket of its own (a query's plain-DNS
// fallback, a connection and its fallback over TCP) while another local user
// keeps them all busy. Many desktops start programs with a soft descriptor
// limit of 1,024, below that; the hard limit is usually far above it, and
// raising the soft one up to it needs no privilege. Without the room a
// flood would leave the engine unable to open any socket, for everyone.
void make_room_for_descriptors(const ServerLimits& limits) {
  const rlim_t wanted = limits.max_udp_in_flight + 2 * limits.max_dns_tcp_clients + limits.max_ipc_clients +
                        DESCRIPTORS_BESIDE_THE_CAPS;
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur >= wanted) return;
  now.rlim_cur = now.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, now.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &now);
}

}  // namespace

LocalServers::LocalServers(EngineLoop& loop, Resolver& resolver, ServerLimits limits, StreamHandler status_handler)
    : loop_(loop), resolver_(resolver), limits_(limits), status_handler_(std::move(status_handler)) {}

bool LocalServers::start() {
  make_room_for_descriptors(limits_);
  return loop_.start([this] { return open_all(); }, [this] { close_all(); });
}

asio::awaitable<void> LocalServers::open_all() {
  auto ex = co_await asio::this_coro::executor;
  auto servers = std::make_shared<Opened>();
  const auto port_of = [](int p) { return static_cast<unsigned short>(p); };

  try {
    servers->ipc = open_stream_listener(ex, STATUS_HOST, port_of(STATUS_PORT));
    asio::co_spawn(ex, accept_connections(servers->ipc, ConnectionSlots::create(limits_.max_ipc_clients), status_handler_),
                   asio::detached);
  } catch (const std::exception& e) {
    servers->ipc.reset();
    print_start_failure("[Q72 IPC]", STATUS_PORT, e.what());
  }

  try {
    auto sock = std::make_shared<asio::ip::udp::socket>(
        ex, asio::ip::udp::endpoint(asio::ip::make_address(DNS_HOST), port_of(DNS_PORT)));
    servers->dns_udp = std::make_shared<UdpDnsListener>(resolver_, limits_.max_udp_in_flight);
    servers->dns_udp->start(std::move(sock));
    asio::co_spawn(ex, servers->dns_udp->serve(), asio::detached);
  } catch (const std::exception& e) {
    servers->dns_udp.reset();
    print_start_failure("[Q72 DNS UDP]", DNS_PORT, e.what());
  }

  try {
    servers->dns_tcp = open_stream_listener(ex, DNS_HOST, port_of(DNS_PORT));
    // Every connection has at most one query on an upstream at a time, so
    // twice as many places are never all taken: only a domain's share (a
    // quarter of the connections) limits them.
    auto upstream = InFlightLimit::create(2 * limits_.max_dns_tcp_clients, limits_.max_dns_tcp_clients / 4);
    asio::co_spawn(ex,
                   accept_connections(servers->dns_tcp, ConnectionSlots::create(limits_.max_dns_tcp_clients),
                                      [this, upstream](ConnectionSlots::Lease& c) {
                                        return serve_tcp_dns_client(resolver_, upstream, c);
                                      }),
                   asio::detached);
  } catch (const std::exception& e) {
    servers->dns_tcp.reset();
    print_start_failure("[Q72 DNS TCP]", DNS_PORT, e.what());
  }

  std::lock_guard lk(mu_);
  opened_ = std::move(servers);
}

void LocalServers::close_all() {
  std::shared_ptr<Opened> servers;
  {
    std::lock_guard lk(mu_);
    servers.swap(opened_);
  }
  if (servers) servers->close();
}

bool LocalServers::wait_until_tried(std::chrono::milliseconds limit) { return loop_.wait_opened(limit); }

bool LocalServers::dns_listeners_open(std::chrono::milliseconds limit) {
  if (!loop_.wait_opened_or_ended(limit)) return false;
  std::lock_guard lk(mu_);
  return opened_ && opened_->dns_udp && opened_->dns_tcp;
}

bool LocalServers::stop(std::chrono::milliseconds limit) { return loop_.stop(limit); }

}  // namespace q72
