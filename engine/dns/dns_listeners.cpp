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
#include <deque>
#include <exception>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/core/async_util.h"
#include "engine/core/stream_server.h"
#include "engine/dns/dns_message.h"
#include "engine/dns/query_pipeline.h"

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
  if (!socket_) return;
  std::optional<InFlightLimit::Slot> slot = in_flight_->acquire(dns_question_domain(data));
  if (!slot) return;
  forward_peak_ = std::max(forward_peak_, in_flight_->in_use());
  // The handler keeps the signal alive for as long as the task can see it.
  std::shared_ptr<asio::cancellation_signal> cancel = slot->cancellation();
  asio::co_spawn(socket_->get_executor(),
                 forward_udp_query(shared_from_this(), std::move(*slot), std::move(data), addr),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](const std::exception_ptr&) {}));
}

asio::awaitable<void> UdpDnsListener::forward_udp_query(std::shared_ptr<UdpDnsListener> self, InFlightLimit::Slot slot,
                                                        std::string data, asio::ip::udp::endpoint addr) {
  (void)slot;  // held until the query ends
  std::optional<std::string> answer = co_await self->resolver_.resolve_upstream(std::move(data), false);
  if (self->socket_ && self->socket_->is_open() && answer && !answer->empty()) {
    co_await self->socket_->async_send_to(asio::buffer(*answer), addr,
                                          asio::experimental::as_tuple(asio::use_awaitable));
  }
  self->note_forward_done();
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

using Clock = std::chrono::steady_clock;

// While a query waits on an upstream its connection is read ahead, up to this
// many other queries and this many bytes of answers the client has not taken.
constexpr std::size_t TCP_READ_AHEAD_QUERIES = 16;
constexpr std::size_t TCP_READ_AHEAD_OUT_MAX = 64 * 1024;

// One connection's bytes in and out. Each step first takes what the socket
// can do at once and only waits, under its time limit, for the rest: a client
// that sends its next query before the answer is read costs no timer. What
// is read ahead and what the client has not taken yet are kept here, so that
// a wait given up half-way loses nothing.
class TcpDnsStream {
 public:
  explicit TcpDnsStream(asio::ip::tcp::socket& conn) : conn_(conn) {}

  // The next query into `query` when it is at hand without waiting: read
  // ahead, or whole in the socket already. False for anything else, which
  // next_query sorts out.
  bool next_query_now(std::string& query) {
    if (!ahead_.empty()) {
      query = std::move(ahead_.front());
      ahead_.pop_front();
      return true;
    }
    if (!fill(2)) return false;
    if (!length_in_bounds()) {
      at_end_ = true;
      return false;
    }
    if (!fill(framed_length())) return false;
    take_query(query);
    return true;
  }
  // Nothing more is to be read: the client is done, gone or sent a length
  // outside the bounds.
  bool at_end() const { return at_end_; }

  // After next_query_now found none: the next query from the socket, in
  // the order the client sent them, into `query`, its length prefix within
  // DNS_TCP_PREFIX_WAIT (also the idle limit between queries) and the query
  // within DNS_TCP_QUERY_WAIT. False when the client is done (a query cut
  // short included) or announced a length outside the bounds, or idle too
  // long between queries; a query that takes too long throws.
  asio::awaitable<bool> next_query(std::string& query) {
    // Each wait comes first: next_query_now has just taken what there was.
    try {
      const auto prefix_deadline = Clock::now() + DNS_TCP_PREFIX_WAIT;
      while (!at_end_ && in_.size() < 2) {
        co_await with_timeout(readable(), time_left(prefix_deadline));
        fill(2);
      }
    } catch (const asio::system_error&) {
      co_return false;  // idle too long, or the connection failed
    }
    if (at_end_) co_return false;
    if (!length_in_bounds()) co_return false;
    const auto query_deadline = Clock::now() + DNS_TCP_QUERY_WAIT;
    while (!at_end_ && in_.size() < framed_length()) {
      co_await with_timeout(readable(), time_left(query_deadline));
      fill(framed_length());
    }
    if (at_end_) co_return false;
    take_query(query);
    co_return true;
  }

  // The upstream's answer to the query at hand. Meanwhile the connection is
  // read ahead: the health name is answered at once, so the guard's probe
  // never waits behind a slow upstream (nor does a client that asks it in
  // the middle of other queries); every other query waits its turn. The
  // read-ahead is a plain wait on the socket, not a task beside the
  // upstream's: a connection that asks and goes (most of them, and every one
  // of a churn) costs no more than its upstream query.
  asio::awaitable<std::optional<std::string>> reading_ahead(asio::awaitable<std::optional<std::string>> upstream) {
    auto ahead = std::make_shared<ReadAhead>(ReadAhead{this});
    // Ends the read-ahead however the upstream ends, its task's
    // cancellation included.
    struct Stop {
      ReadAhead& ahead;
      asio::ip::tcp::socket& conn;
      ~Stop() {
        ahead.stream = nullptr;
        asio::error_code ignored;
        conn.cancel(ignored);
      }
    } stop{*ahead, conn_};
    if (read_ahead_now()) read_ahead_when_readable(ahead);
    co_return co_await std::move(upstream);
  }

  // Hands one answer with its length prefix to the connection, behind
  // whatever the client has not taken yet; false when some of it has to
  // wait for the client (drain).
  bool send_now(std::string_view answer) {
    append_framed(answer);
    flush_now();
    return out_.empty();
  }
  // Waits within DNS_TCP_DRAIN_WAIT for the client to take what it has not.
  asio::awaitable<void> drain() {
    co_await with_timeout(asio::async_write(conn_, asio::buffer(out_), asio::use_awaitable), DNS_TCP_DRAIN_WAIT);
    out_.clear();
  }

 private:
  // The stream a pending read-ahead wait works on, as long as the upstream
  // it runs beside has not ended.
  struct ReadAhead {
    TcpDnsStream* stream;
  };

  // Reads what the client has sent while the query at hand waits on an
  // upstream. True when it has to wait for more; false once the client is
  // done or gone, or has sent more than its share for now.
  bool read_ahead_now() {
    try {
      while (!at_end_ && ahead_.size() < TCP_READ_AHEAD_QUERIES && out_.size() < TCP_READ_AHEAD_OUT_MAX) {
        if (!fill(2)) return !at_end_;
        if (!length_in_bounds()) {
          at_end_ = true;  // the queries before it are still answered
          return false;
        }
        if (!fill(framed_length())) return !at_end_;
        take_query(ahead_query_);
        if (answer_health_query(ahead_query_, ahead_answer_)) {
          append_framed(ahead_answer_);
          flush_now();
        } else {
          ahead_.push_back(std::move(ahead_query_));
        }
      }
    } catch (const asio::system_error&) {
      at_end_ = true;  // the client is done or gone; what it sent is still answered
    }
    return false;
  }
  static void read_ahead_when_readable(const std::shared_ptr<ReadAhead>& ahead) {
    ahead->stream->conn_.async_wait(asio::ip::tcp::socket::wait_read, [ahead](const asio::error_code& ec) {
      if (ec || ahead->stream == nullptr) return;
      if (ahead->stream->read_ahead_now()) read_ahead_when_readable(ahead);
    });
  }

  // Moves what the socket holds now into in_ until in_ holds `want` bytes;
  // false when it has to wait for more, or when the client is done or gone
  // (at_end_; most clients end that way, so it is no exception).
  bool fill(std::size_t want) {
    if (at_end_) return in_.size() >= want;
    while (in_.size() < want) {
      const std::size_t have = in_.size();
      in_.resize(want);
      asio::error_code ec;
      const std::size_t n = conn_.read_some(asio::buffer(in_.data() + have, want - have), ec);
      in_.resize(have + n);
      if (would_block(ec)) return false;
      if (ec) {
        at_end_ = true;
        return false;
      }
    }
    return true;
  }

  asio::awaitable<void> readable() {
    return conn_.async_wait(asio::ip::tcp::socket::wait_read, asio::use_awaitable);
  }
  static Clock::duration time_left(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) throw asio::system_error(asio::error::timed_out);
    return left;
  }

  // Of the length prefix in in_.
  std::size_t query_length() const {
    return (static_cast<std::size_t>(static_cast<unsigned char>(in_[0])) << 8) | static_cast<unsigned char>(in_[1]);
  }
  bool length_in_bounds() const { return query_length() >= DNS_TCP_MIN_QUERY && query_length() <= DNS_TCP_MAX_QUERY; }
  std::size_t framed_length() const { return 2 + query_length(); }
  void take_query(std::string& query) {
    query.assign(in_, 2, std::string::npos);
    in_.clear();
  }

  void append_framed(std::string_view answer) {
    out_.push_back(static_cast<char>(answer.size() >> 8));
    out_.push_back(static_cast<char>(answer.size() & 0xFF));
    out_.append(answer);
  }
  // Hands over what the connection takes right now; the rest stays in out_.
  void flush_now() { out_.erase(0, write_now(conn_, asio::buffer(out_))); }

  asio::ip::tcp::socket& conn_;
  std::string in_;                 // the length prefix and query being read
  std::deque<std::string> ahead_;  // queries read ahead, in order
  bool at_end_ = false;            // nothing more is to be read
  std::string out_;                // framed answers the client has not taken yet
  std::string ahead_query_;        // the read-ahead's, reused
  std::string ahead_answer_;
};

// Where a connection stands: what it waits for next.
enum class TcpStep {
  NEXT,      // the queries at hand that need no wait
  READ,      // the next query, from the socket
  UPSTREAM,  // the upstream's answer to the query at hand
  DRAIN,     // the client to take what it has not yet
  DONE,      // nothing: the connection is closed
};

// One connection's state between its steps.
class TcpDnsClient {
 public:
  TcpDnsClient(Resolver& resolver, std::shared_ptr<InFlightLimit> upstream, asio::ip::tcp::socket& conn)
      : resolver_(resolver), upstream_(std::move(upstream)), stream_(conn) {}

  // Answers, without waiting, every query at hand that needs no upstream,
  // and stops at the first thing that has to be waited for.
  TcpStep serve_now() {
    for (;;) {
      if (!stream_.next_query_now(query_)) return stream_.at_end() ? TcpStep::DONE : TcpStep::READ;
      const TcpStep step = answer_locally();
      if (step != TcpStep::NEXT) return step;
    }
  }

  // The query at hand, answered here when it needs no upstream. One that
  // does takes a place among the queries waiting on an upstream first; when
  // its domain holds its share of them already, it gets none, and the
  // connection ends as for a query no upstream answered.
  TcpStep answer_locally() {
    switch (resolver_.answer_without_upstream(query_, true, answer_)) {
      case Resolver::LocalAnswer::NO_ANSWER:
        return TcpStep::DONE;
      case Resolver::LocalAnswer::NEEDS_UPSTREAM: {
        std::optional<InFlightLimit::Slot> place = upstream_->acquire(dns_question_domain(query_));
        if (!place) return TcpStep::DONE;
        place_.emplace(std::move(*place));
        return TcpStep::UPSTREAM;
      }
      case Resolver::LocalAnswer::ANSWERED:
        break;
    }
    return hand_over(answer_);
  }

  asio::awaitable<TcpStep> ask_upstream() {
    const std::optional<std::string> resp = co_await stream_.reading_ahead(resolver_.resolve_upstream(query_, true));
    place_.reset();
    co_return resp ? hand_over(*resp) : TcpStep::DONE;
  }

  TcpDnsStream& stream() { return stream_; }
  std::string& query() { return query_; }

 private:
  // Hands one answer to the connection.
  TcpStep hand_over(std::string_view answer) {
    if (answer.empty() || answer.size() > DNS_MAX_MESSAGE) return TcpStep::DONE;
    return stream_.send_now(answer) ? TcpStep::NEXT : TcpStep::DRAIN;
  }

  Resolver& resolver_;
  std::shared_ptr<InFlightLimit> upstream_;
  TcpDnsStream stream_;
  std::string query_;   // the query at hand
  std::string answer_;  // reused
  std::optional<InFlightLimit::Slot> place_;  // while the query at hand waits on an upstream
};

// The rest of a connection, from the step serve_now stopped at.
asio::awaitable<void> serve_tcp_dns_rest(ConnectionSlots::Lease lease, TcpDnsClient client, TcpStep step) {
  // A full listener may close the connection whatever it is doing (and
  // cancel this task): see ConnectionSlots.
  try {
    while (step != TcpStep::DONE) {
      switch (step) {
        case TcpStep::NEXT:
          step = client.serve_now();
          break;
        case TcpStep::READ:
          step = co_await client.stream().next_query(client.query()) ? client.answer_locally() : TcpStep::DONE;
          break;
        case TcpStep::UPSTREAM:
          step = co_await client.ask_upstream();
          break;
        case TcpStep::DRAIN:
          co_await client.stream().drain();
          step = TcpStep::NEXT;
          break;
        case TcpStep::DONE:
          break;
      }
    }
  } catch (...) {
    // Ends only this connection; nothing is sent for the query at hand.
  }
  close_connection(lease.socket());
}

}  // namespace

std::optional<asio::awaitable<void>> serve_tcp_dns_client(Resolver& resolver,
                                                          const std::shared_ptr<InFlightLimit>& upstream,
                                                          ConnectionSlots::Lease& lease) {
  asio::ip::tcp::socket& conn = lease.socket();
  TcpDnsClient client(resolver, upstream, conn);
  TcpStep step = TcpStep::DONE;
  try {
    conn.non_blocking(true);
    // Most queries come whole with the connection and most answers go at
    // once: such a connection takes no task of its own.
    step = client.serve_now();
  } catch (...) {
    step = TcpStep::DONE;
  }
  if (step == TcpStep::DONE) {
    close_connection(conn);
    return std::nullopt;
  }
  return serve_tcp_dns_rest(std::move(lease), std::move(client), step);
}

}  // namespace q72
