#include "engine/dns/plain_dns.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <tuple>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include "engine/core/async_util.h"
#include "engine/dns/dns_message.h"

namespace q72 {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using SteadyDuration = Clock::duration;

constexpr auto AS_TUPLE = asio::experimental::as_tuple(asio::use_awaitable);

constexpr SteadyDuration UDP_SEND_LIMIT = 900ms;
constexpr SteadyDuration UDP_RECEIVE_LIMIT = 1200ms;
constexpr SteadyDuration TCP_CONNECT_LIMIT = 1500ms;
constexpr SteadyDuration TCP_SEND_LIMIT = 1500ms;
constexpr SteadyDuration TCP_READ_LIMIT = 2000ms;
// Length and body of one answer; replies that do not answer the query share it.
constexpr SteadyDuration TCP_REPLY_LIMIT = 4000ms;

// With MSG_TRUNC the kernel reports a datagram's full length, so one that
// did not fit the buffer is recognised instead of being taken cut short.
#ifdef MSG_TRUNC
constexpr int UDP_RECV_FLAGS = MSG_TRUNC;
#else
constexpr int UDP_RECV_FLAGS = 0;
#endif

// One wait within its limit; no value when the limit passed first.
template <typename T>
asio::awaitable<std::optional<T>> await_within(asio::awaitable<T> op, SteadyDuration limit) {
  try {
    co_return co_await with_timeout(std::move(op), limit);
  } catch (const asio::system_error& e) {
    if (e.code() != asio::error::timed_out) throw;
  }
  co_return std::nullopt;
}

asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw asio::system_error(asio::error::operation_aborted);
  }
}

std::optional<asio::ip::address_v4> parse_v4(const std::string& ip) {
  asio::error_code ec;
  auto addr = asio::ip::make_address_v4(ip, ec);
  if (ec) return std::nullopt;
  return addr;
}

// Reads datagrams until one answers `query`. The connected socket only sees
// datagrams from the resolver's address, but that address can be forged.
asio::awaitable<std::optional<std::string>> receive_udp_answer(udp::socket& sock, const std::string& query,
                                                               std::string& buf) {
  for (;;) {
    auto [ec, n] = co_await sock.async_receive(asio::buffer(buf), UDP_RECV_FLAGS, AS_TUPLE);
    if (ec) co_return std::nullopt;
    if (n > buf.size()) continue;
    const std::string_view reply(buf.data(), n);
    if (dns_reply_matches_query(query, reply)) co_return std::string(reply);
  }
}

asio::awaitable<std::optional<std::string>> udp_attempt(udp::socket& sock, const std::string& ip,
                                                        const std::string& query, std::string& buf) {
  const auto addr = parse_v4(ip);
  if (!addr) co_return std::nullopt;
  // Connecting a UDP socket only sets its peer, and a datagram that fits
  // the send buffer leaves at once: neither waits, so neither costs a
  // timed wait (a full send buffer still gets one).
  asio::error_code ec;
  sock.connect(udp::endpoint(*addr, PLAIN_DNS_PORT), ec);
  if (ec) co_return std::nullopt;
  sock.non_blocking(true, ec);
  if (ec) co_return std::nullopt;
  std::size_t n = sock.send(asio::buffer(query), 0, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    auto sent = co_await await_within(sock.async_send(asio::buffer(query), AS_TUPLE), UDP_SEND_LIMIT);
    if (!sent) co_return std::nullopt;
    std::tie(ec, n) = *sent;
  }
  if (ec || n != query.size()) co_return std::nullopt;
  auto answer = co_await await_within(receive_udp_answer(sock, query, buf), UDP_RECEIVE_LIMIT);
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

// Reads framed messages until one answers `query`, all within one limit.
asio::awaitable<std::optional<std::string>> read_tcp_answer(tcp::socket& sock, const std::string& query) {
  const auto deadline = Clock::now() + TCP_REPLY_LIMIT;
  for (;;) {
    auto limit = std::min<SteadyDuration>(TCP_READ_LIMIT, deadline - Clock::now());
    if (limit <= SteadyDuration::zero()) co_return std::nullopt;
    unsigned char prefix[2] = {0, 0};
    auto got = co_await await_within(asio::async_read(sock, asio::buffer(prefix), AS_TUPLE), limit);
    if (!got || std::get<0>(*got)) co_return std::nullopt;
    const std::size_t len = (std::size_t{prefix[0]} << 8) | prefix[1];
    if (len < DNS_HEADER_SIZE) co_return std::nullopt;

    limit = std::min<SteadyDuration>(TCP_READ_LIMIT, deadline - Clock::now());
    if (limit <= SteadyDuration::zero()) co_return std::nullopt;
    std::string body(len, '\0');
    got = co_await await_within(asio::async_read(sock, asio::buffer(body), AS_TUPLE), limit);
    if (!got || std::get<0>(*got)) co_return std::nullopt;
    if (dns_reply_matches_query(query, body)) co_return body;
  }
}

asio::awaitable<std::optional<std::string>> tcp_attempt(tcp::socket& sock, const std::string& ip,
                                                        const std::string& query, const std::string& framed) {
  const auto addr = parse_v4(ip);
  if (!addr) co_return std::nullopt;
  auto connected = co_await await_within(sock.async_connect(tcp::endpoint(*addr, PLAIN_DNS_PORT), AS_TUPLE),
                                         TCP_CONNECT_LIMIT);
  if (!connected || std::get<0>(*connected)) co_return std::nullopt;
  auto sent = co_await await_within(asio::async_write(sock, asio::buffer(framed), AS_TUPLE), TCP_SEND_LIMIT);
  if (!sent || std::get<0>(*sent)) co_return std::nullopt;
  co_return co_await read_tcp_answer(sock, query);
}

}  // namespace

asio::awaitable<std::optional<std::string>> query_udp_dns(std::vector<std::string> upstreams,
                                                           std::string query) {
  if (upstreams.empty()) co_return std::nullopt;
  auto executor = co_await asio::this_coro::executor;
  std::string buf(DNS_MAX_MESSAGE, '\0');
  for (const auto& ip : upstreams) {
    udp::socket sock(executor);
    sock.open(udp::v4());  // a machine out of sockets is an error, not a silent resolver
    auto answer = co_await udp_attempt(sock, ip, query, buf);
    if (answer) co_return answer;
    co_await throw_if_cancelled();
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> query_tcp_dns(std::vector<std::string> upstreams,
                                                           std::string query) {
  if (upstreams.empty() || query.size() > DNS_MAX_MESSAGE) co_return std::nullopt;
  std::string framed;
  framed.reserve(2 + query.size());
  framed.push_back(static_cast<char>(query.size() >> 8));
  framed.push_back(static_cast<char>(query.size() & 0xFF));
  framed += query;
  auto executor = co_await asio::this_coro::executor;
  for (const auto& ip : upstreams) {
    tcp::socket sock(executor);
    auto answer = co_await tcp_attempt(sock, ip, query, framed);
    if (answer) co_return answer;
    co_await throw_if_cancelled();
  }
  co_return std::nullopt;
}

}  // namespace q72
