/*
 * Runs an io_context on a thread of its own and serves DNS on it over UDP and TCP. Each datagram
 * and each connection gets its own coroutine, so a slow answer does not hold up the loop that
 * receives the others, while queries on one connection are answered in turn. These coroutines use
 * the listener's sockets, counters and resolve function, so the loop must stop before the listener
 * goes.
 */
#include "tests/engine/dns/test_dns_listener.h"

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace q72test {
namespace {
constexpr auto AS_TUPLE = asio::experimental::as_tuple(asio::use_awaitable);
}

// The class declares thread_ last, so io_ and the work guard exist before run() starts. Without
// the guard run() would return at once, having no work yet.
LoopThread::LoopThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

LoopThread::~LoopThread() { stop(); }

void LoopThread::stop() {
  if (!thread_.joinable()) return;
  work_.reset();
  io_.stop();
  thread_.join();
}

TestDnsListener::TestDnsListener(asio::io_context& io, const std::string& ip, unsigned short port,
                                 ResolveFn resolve)
    : resolve_(std::move(resolve)),
      udp_(io, asio::ip::udp::endpoint(asio::ip::make_address(ip), port)),
      tcp_(io, asio::ip::tcp::endpoint(asio::ip::make_address(ip), port)) {
  asio::co_spawn(io, udp_loop(), asio::detached);
  asio::co_spawn(io, tcp_loop(), asio::detached);
}

asio::awaitable<void> TestDnsListener::udp_loop() {
  std::string buf(65535, '\0');
  for (;;) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await udp_.async_receive_from(asio::buffer(buf), from, AS_TUPLE);
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec || n < 12) continue;
    ++udp_count_;
    // The query is copied out because the next receive overwrites buf while this answer may still
    // be pending.
    asio::co_spawn(udp_.get_executor(), answer_udp(buf.substr(0, n), from), asio::detached);
  }
}

asio::awaitable<void> TestDnsListener::answer_udp(std::string query, asio::ip::udp::endpoint from) {
  auto answer = co_await resolve_(std::move(query), false);
  if (answer && !answer->empty()) co_await udp_.async_send_to(asio::buffer(*answer), from, AS_TUPLE);
}

asio::awaitable<void> TestDnsListener::tcp_loop() {
  for (;;) {
    auto [ec, sock] = co_await tcp_.async_accept(AS_TUPLE);
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) continue;
    asio::co_spawn(tcp_.get_executor(), serve_tcp(std::move(sock)), asio::detached);
  }
}

asio::awaitable<void> TestDnsListener::serve_tcp(asio::ip::tcp::socket sock) {
  for (;;) {
    unsigned char prefix[2];
    auto [ec, n] = co_await asio::async_read(sock, asio::buffer(prefix), AS_TUPLE);
    if (ec) co_return;
    // The length prefix is big-endian: bytes 0x01 0x2C announce a query of 300 bytes.
    std::string query((std::size_t{prefix[0]} << 8) | prefix[1], '\0');
    if (query.size() < 12) co_return;
    std::tie(ec, n) = co_await asio::async_read(sock, asio::buffer(query), AS_TUPLE);
    if (ec) co_return;
    ++tcp_count_;
    auto answer = co_await resolve_(std::move(query), true);
    // Two prefix bytes cannot express more than 65535, so such an answer, like a missing or empty
    // one, ends the connection.
    if (!answer || answer->empty() || answer->size() > 65535) co_return;
    std::string framed{static_cast<char>(answer->size() >> 8), static_cast<char>(answer->size() & 0xFF)};
    framed += *answer;
    std::tie(ec, n) = co_await asio::async_write(sock, asio::buffer(framed), AS_TUPLE);
    if (ec) co_return;
  }
}

}  // namespace q72test
