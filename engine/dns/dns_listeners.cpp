#include "engine/dns/dns_listeners.h"

#include <sys/socket.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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
#include "engine/dns/dns_message.h"

namespace q72 {

// ---- UDP ----------------------------------------------------------------------

namespace {

// Datagrams read (and answers sent) per system call, and calls per round
// before the loop's other work gets its turn.
constexpr std::size_t UDP_BATCH = 32;
constexpr int UDP_ROUNDS = 1;
// Longest datagram read; the UDP size rule keeps our answers far below it.
constexpr std::size_t UDP_READ_MAX = DNS_MAX_MESSAGE;
constexpr int UDP_RECEIVE_BUFFER = 4 << 20;
// Forwarded queries in flight at once that count as a burst worth giving
// memory back after, and how long the endpoint must then stay quiet.
constexpr std::size_t BURST_IN_FLIGHT = 32;
constexpr std::chrono::seconds QUIET_BEFORE_TRIM{2};

void give_back_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

asio::ip::udp::endpoint endpoint_from(const sockaddr_storage& addr, socklen_t len) {
  asio::ip::udp::endpoint ep;
  const std::size_t n = std::min<std::size_t>(len, ep.capacity());
  std::memcpy(ep.data(), &addr, n);
  ep.resize(n);
  return ep;
}

}  // namespace

struct UdpDnsListener::Batch {
  std::array<std::string, UDP_BATCH> in;  // each UDP_READ_MAX long
  std::array<std::string, UDP_BATCH> out;
  std::array<sockaddr_storage, UDP_BATCH> from{};
  std::array<iovec, UDP_BATCH> in_iov{};
  std::array<iovec, UDP_BATCH> out_iov{};
  std::array<mmsghdr, UDP_BATCH> in_msg{};
  std::array<mmsghdr, UDP_BATCH> out_msg{};

  Batch() {
    for (std::size_t i = 0; i < UDP_BATCH; ++i) {
      in[i].resize(UDP_READ_MAX);
      in_iov[i] = {in[i].data(), in[i].size()};
      in_msg[i].msg_hdr.msg_iov = &in_iov[i];
      in_msg[i].msg_hdr.msg_iovlen = 1;
      in_msg[i].msg_hdr.msg_name = &from[i];
    }
  }
};

UdpDnsListener::UdpDnsListener(Resolver& resolver, std::size_t maxin_flight_)
    : resolver_(resolver), in_flight_(InFlightLimit::create(maxin_flight_)), batch_(std::make_unique<Batch>()) {}

UdpDnsListener::~UdpDnsListener() = default;

void UdpDnsListener::start(std::shared_ptr<asio::ip::udp::socket> socket) {
  socket_ = std::move(socket);
  // Room for the datagrams of a few milliseconds at full rate, for when the
  // loop is busy elsewhere; the system default holds only a couple of
  // hundred small ones. Best effort: past the system's limit only root
  // (the forced form) gets more.
  if (socket_ && socket_->is_open()) {
    const int fd = socket_->native_handle();
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &UDP_RECEIVE_BUFFER, sizeof UDP_RECEIVE_BUFFER) != 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &UDP_RECEIVE_BUFFER, sizeof UDP_RECEIVE_BUFFER);
    }
  }
}

asio::awaitable<void> UdpDnsListener::serve() {
  auto self = shared_from_this();
  while (socket_ && socket_->is_open()) {
    auto [ec] = co_await socket_->async_wait(asio::ip::udp::socket::wait_read,
                                               asio::experimental::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) continue;
    if (!serve_ready_datagrams()) co_return;
  }
}

bool UdpDnsListener::serve_ready_datagrams() {
  Batch& b = *batch_;
  for (int round = 0; round < UDP_ROUNDS; ++round) {
    if (!socket_ || !socket_->is_open()) return false;
    const int fd = socket_->native_handle();
    for (auto& m : b.in_msg) m.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    const int got = ::recvmmsg(fd, b.in_msg.data(), UDP_BATCH, MSG_DONTWAIT, nullptr);
    // Nothing more to read, or an error that concerns no datagram still to
    // be read (an ICMP report of an earlier send): back to waiting.
    if (got <= 0) return true;

    std::size_t ready = 0;
    for (int i = 0; i < got; ++i) {
      const std::size_t n = b.in_msg[i].msg_len;
      if (n < DNS_MIN_QUERY) continue;
      const std::string_view data(b.in[i].data(), n);
      const socklen_t addr_len = b.in_msg[i].msg_hdr.msg_namelen;
      switch (resolver_.answer_without_upstream(data, false, b.out[ready])) {
        case Resolver::LocalAnswer::NO_ANSWER:
          break;
        case Resolver::LocalAnswer::NEEDS_UPSTREAM:
          forward(std::string(data), endpoint_from(b.from[i], addr_len));
          break;
        case Resolver::LocalAnswer::ANSWERED: {
          std::string& answer = b.out[ready];
          if (answer.empty()) break;
          b.out_iov[ready] = {answer.data(), answer.size()};
          msghdr& h = b.out_msg[ready].msg_hdr;
          h = {};
          h.msg_iov = &b.out_iov[ready];
          h.msg_iovlen = 1;
          h.msg_name = &b.from[i];
          h.msg_namelen = addr_len;
          ++ready;
          break;
        }
      }
    }

    std::size_t sent = 0;
    while (sent < ready) {
      const int r = ::sendmmsg(fd, b.out_msg.data() + sent, static_cast<unsigned>(ready - sent), MSG_DONTWAIT);
      if (r > 0) {
        sent += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // This answer cannot go (the client's address is gone): the next may.
      ++sent;
    }
    // A full send buffer: the rest wait for the socket, each on its own.
    for (; sent < ready; ++sent) {
      const msghdr& h = b.out_msg[sent].msg_hdr;
      auto answer = std::make_shared<std::string>(std::move(b.out[sent]));
      const auto to = endpoint_from(*static_cast<const sockaddr_storage*>(h.msg_name), h.msg_namelen);
      socket_->async_send_to(asio::buffer(*answer), to, [answer](const asio::error_code&, std::size_t) {});
    }
    if (got < static_cast<int>(UDP_BATCH)) return true;
  }
  // Still more to read: the loop comes back at once, after its other work.
  return true;
}

void UdpDnsListener::forward(std::string data, asio::ip::udp::endpoint addr) {
  auto slot = in_flight_->try_acquire();
  if (!slot || !socket_) return;
  forward_peak_ = std::max(forward_peak_, in_flight_->in_use());
  asio::co_spawn(
      socket_->get_executor(),
      [self = shared_from_this(), data = std::move(data), addr, slot = std::move(*slot)]() mutable
      -> asio::awaitable<void> { co_await self->forward_udp_query(std::move(data), addr); },
      asio::detached);
}

asio::awaitable<void> UdpDnsListener::forward_udp_query(std::string data, asio::ip::udp::endpoint addr) {
  std::optional<std::string> answer = co_await resolver_.resolve_upstream(std::move(data), false);
  if (socket_ && socket_->is_open() && answer && !answer->empty()) {
    co_await socket_->async_send_to(asio::buffer(*answer), addr, asio::experimental::as_tuple(asio::use_awaitable));
  }
  note_forward_done();
}

void UdpDnsListener::note_forward_done() {
  // This task still holds its slot: 1 means the burst has drained.
  if (forward_peak_ < BURST_IN_FLIGHT || in_flight_->in_use() > 1 || trim_armed_ || !socket_) return;
  trim_armed_ = true;
  trim_when_quiet();
}

void UdpDnsListener::trim_when_quiet() {
  if (!trim_timer_) trim_timer_ = std::make_unique<asio::steady_timer>(socket_->get_executor());
  trim_timer_->expires_after(QUIET_BEFORE_TRIM);
  trim_timer_->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->trim_armed_ = false;
    // Busy again: the end of that burst arms the next trim.
    if (self->in_flight_->in_use() > 0) return;
    self->forward_peak_ = 0;
    give_back_free_heap();
  });
}

void UdpDnsListener::close() {
  if (trim_timer_) trim_timer_->cancel();
  if (!socket_) return;
  asio::error_code ignored;
  socket_->close(ignored);
}

// ---- TCP ----------------------------------------------------------------------

namespace {

bool would_block(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// What the connection holds or takes right now, without waiting: the bytes
// moved into (or out of) `buf`. An error other than having to wait (the
// peer's end of stream among them) is thrown, as the waiting read would.
std::size_t read_now(asio::ip::tcp::socket& conn, asio::mutable_buffer buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    asio::error_code ec;
    const std::size_t n = conn.read_some(buf + done, ec);
    if (would_block(ec)) break;
    if (ec) throw asio::system_error(ec);
    done += n;
  }
  return done;
}

std::size_t write_now(asio::ip::tcp::socket& conn, asio::const_buffer buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    asio::error_code ec;
    const std::size_t n = conn.write_some(buf + done, ec);
    if (would_block(ec)) break;
    if (ec) throw asio::system_error(ec);
    done += n;
  }
  return done;
}

}  // namespace

asio::awaitable<void> serve_tcp_dns_client(Resolver& resolver, ConnectionSlots::Lease lease) {
  // Each step first takes what the socket can do at once and only waits,
  // under its time limit, for the rest: a client that sends its next query
  // before the answer is read costs no timer and no task. While it waits on
  // the client (for a query, or for it to take an answer) a full listener
  // may close it to make room for a new client.
  asio::ip::tcp::socket& conn = lease.socket();
  std::string query;
  std::string answer;
  std::string framed;
  try {
    conn.non_blocking(true);
    for (;;) {
      lease.waiting();
      std::array<unsigned char, 2> prefix{};
      try {
        const std::size_t got = read_now(conn, asio::buffer(prefix));
        if (got < prefix.size()) {
          co_await with_timeout(asio::async_read(conn, asio::buffer(prefix) + got, asio::use_awaitable),
                                DNS_TCP_PREFIX_WAIT);
        }
      } catch (const asio::system_error&) {
        break;  // the client is done, or idle too long
      }
      const std::size_t qlen = (static_cast<std::size_t>(prefix[0]) << 8) | prefix[1];
      if (qlen < DNS_TCP_MIN_QUERY || qlen > DNS_TCP_MAX_QUERY) break;
      query.resize(qlen);
      const std::size_t got = read_now(conn, asio::buffer(query));
      if (got < qlen) {
        co_await with_timeout(asio::async_read(conn, asio::buffer(query) + got, asio::use_awaitable),
                              DNS_TCP_QUERY_WAIT);
      }
      lease.working();
      const Resolver::LocalAnswer local = resolver.answer_without_upstream(query, true, answer);
      if (local == Resolver::LocalAnswer::NO_ANSWER) break;
      if (local == Resolver::LocalAnswer::NEEDS_UPSTREAM) {
        std::optional<std::string> resp = co_await resolver.resolve_upstream(query, true);
        if (!resp) break;
        answer = std::move(*resp);
      }
      if (answer.empty() || answer.size() > DNS_MAX_MESSAGE) break;
      framed.clear();
      framed.push_back(static_cast<char>(answer.size() >> 8));
      framed.push_back(static_cast<char>(answer.size() & 0xFF));
      framed.append(answer);
      const std::size_t sent = write_now(conn, asio::buffer(framed));
      if (sent < framed.size()) {
        lease.waiting();
        co_await with_timeout(asio::async_write(conn, asio::buffer(framed) + sent, asio::use_awaitable),
                              DNS_TCP_DRAIN_WAIT);
      }
    }
  } catch (...) {
    // Ends only this connection; nothing is sent for the query at hand.
  }
  asio::error_code ignored;
  conn.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  conn.close(ignored);
}

}  // namespace q72
