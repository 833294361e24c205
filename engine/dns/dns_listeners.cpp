#include "engine/dns/dns_listeners.h"

#include <array>
#include <cstdint>

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/core/async_util.h"
#include "engine/core/service.h"
#include "engine/dns/dns_message.h"

namespace q72 {

// ---- UDP ----------------------------------------------------------------------

DnsShieldProtocol::DnsShieldProtocol(Q72AdBlockService& engine_service, std::size_t max_in_flight)
    : service(engine_service), _in_flight(InFlightLimit::create(max_in_flight)) {}

void DnsShieldProtocol::connection_made(std::shared_ptr<asio::ip::udp::socket> t) { transport = std::move(t); }

void DnsShieldProtocol::datagram_received(std::string data, asio::ip::udp::endpoint addr) {
  if (data.size() < DNS_MIN_QUERY) return;
  auto slot = _in_flight->try_acquire();
  if (!slot || !transport) return;
  asio::co_spawn(
      transport->get_executor(),
      [self = shared_from_this(), data = std::move(data), addr, slot = std::move(*slot)]() mutable
      -> asio::awaitable<void> { co_await self->_handle_udp_query(std::move(data), addr); },
      asio::detached);
}

asio::awaitable<void> DnsShieldProtocol::_handle_udp_query(std::string data, asio::ip::udp::endpoint addr) {
  std::optional<std::string> answer = co_await service.resolve_dns_query(std::move(data), false);
  if (!transport || !transport->is_open() || !answer || answer->empty()) co_return;
  // A send error (the client went away) concerns only this answer.
  co_await transport->async_send_to(asio::buffer(*answer), addr, asio::experimental::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> DnsShieldProtocol::serve() {
  auto self = shared_from_this();
  std::string buf(DNS_MAX_MESSAGE, '\0');
  while (transport && transport->is_open()) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await transport->async_receive_from(asio::buffer(buf), from, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    // Other receive errors (an ICMP report of an earlier send) concern no
    // datagram still to be read.
    if (ec) continue;
    datagram_received(buf.substr(0, n), from);
  }
}

void DnsShieldProtocol::close() {
  if (!transport) return;
  asio::error_code ignored;
  transport->close(ignored);
}

// ---- TCP ----------------------------------------------------------------------

asio::awaitable<void> Q72AdBlockService::_handle_tcp_dns_client(asio::ip::tcp::socket conn) {
  try {
    for (;;) {
      std::array<unsigned char, 2> prefix{};
      try {
        co_await with_timeout(asio::async_read(conn, asio::buffer(prefix), asio::use_awaitable), DNS_TCP_PREFIX_WAIT);
      } catch (const asio::system_error&) {
        break;  // the client is done, or idle too long
      }
      const std::size_t qlen = (static_cast<std::size_t>(prefix[0]) << 8) | prefix[1];
      if (qlen < DNS_TCP_MIN_QUERY || qlen > DNS_TCP_MAX_QUERY) break;
      std::string query(qlen, '\0');
      co_await with_timeout(asio::async_read(conn, asio::buffer(query), asio::use_awaitable), DNS_TCP_QUERY_WAIT);
      std::optional<std::string> answer = co_await resolve_dns_query(std::move(query), true);
      if (!answer || answer->empty() || answer->size() > DNS_MAX_MESSAGE) break;
      std::string framed;
      framed.reserve(2 + answer->size());
      framed.push_back(static_cast<char>(answer->size() >> 8));
      framed.push_back(static_cast<char>(answer->size() & 0xFF));
      framed.append(*answer);
      co_await with_timeout(asio::async_write(conn, asio::buffer(framed), asio::use_awaitable), DNS_TCP_DRAIN_WAIT);
    }
  } catch (...) {
    // Ends only this connection; nothing is sent for the query at hand.
  }
  asio::error_code ignored;
  conn.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  conn.close(ignored);
}

}  // namespace q72
