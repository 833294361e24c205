#pragma once
// DNS-over-HTTPS to the resolvers' IP addresses, with a small pool of idle
// keep-alive connections per address and a bound on the connections busy at
// once: beyond it a query waits for one of them instead of opening another,
// so a burst of queries does not become a burst of TLS handshakes.
//
// A connection carries one exchange at a time (HTTP/1.1), so exchanges whose
// answer never comes (names whose servers do not reply) would hold every
// busy connection while the queries behind them wait. While queries wait, an
// exchange that has waited longer than a normal round trip gives its
// connection up, and the connections that come free go to the names' domains
// in turn: the names of a domain that is never answered queue behind one
// another, not in front of everyone else's.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <openssl/ssl.h>

#include "engine/core/tls_stream.h"
#include "engine/dns/doh_exchange.h"

namespace q72 {

// Everything but close_all runs on the engine loop thread, the thread that
// runs `io`; close_all may come from any thread. `io` must outlive the client,
// and the client must outlive the queries it runs and their exchanges.
class DohUpstreamClient {
 public:
  static constexpr std::uint16_t DOH_PORT = 443;
  static constexpr std::size_t MAX_IDLE_PER_IP = 4;
  // Connections per address opening or carrying an exchange at once.
  static constexpr std::size_t MAX_BUSY_PER_IP = 8;
  // How long an exchange may wait for its answer before it gives its
  // connection up to a query that waits for one: a normal round trip. So
  // such a takeover, which costs a TLS handshake, happens at most
  // MAX_BUSY_PER_IP times per ABANDON_AFTER for an address.
  static constexpr std::chrono::milliseconds ABANDON_AFTER{200};
  // How long close_all from another thread waits for the loop to run it.
  static constexpr std::chrono::milliseconds CLOSE_ALL_WAIT{2000};

  explicit DohUpstreamClient(asio::io_context& io, DohTimeouts timeouts = {});
  DohUpstreamClient(const DohUpstreamClient&) = delete;
  DohUpstreamClient& operator=(const DohUpstreamClient&) = delete;

  // Tries `ips` one after the other; the first answer wins and the rest are
  // not contacted. No answer when every resolver failed (or `ips` is empty).
  asio::awaitable<std::optional<std::string>> query_any(std::vector<std::string> ips, std::string dns_msg);

  // One resolver: a pooled connection when there is one, else a fresh one
  // while fewer than MAX_BUSY_PER_IP are busy, else a busy one that comes
  // back (or the room one leaves) in its domain's turn, waited for up to the
  // pool_wait limit; past it, no answer. A pooled connection that fails
  // costs exactly one retry on a fresh connection; a fresh one that fails,
  // or an exchange that gave its connection up, gives no answer. The answer
  // is the server's response to this query, with its ID.
  asio::awaitable<std::optional<std::string>> query_ip(std::string ip, std::string dns_msg);

  // Closes every idle connection and empties the pool; connections in use
  // are left to their queries. From another thread the work is handed to
  // the loop and waited for up to CLOSE_ALL_WAIT.
  void close_all();

  // Idle connections held now (those that closed while idle included).
  std::size_t idle_count() const { return state_->idle.load(); }
  // Fresh connections whose handshake resumed an earlier TLS session.
  std::size_t resumed_handshakes() const { return resumed_; }
  // Connections of `ip` opening or in use, and queries waiting for one.
  std::size_t busy_count(const std::string& ip) const;
  std::size_t waiting_count(const std::string& ip) const;

  // One exchange on an open stream: request, head, body, keep-alive
  // decision. Throws on transport failure or time-out; a response without
  // a usable answer gives (none, false). Never closes the stream.
  static asio::awaitable<DohExchangeResult> send_on_stream(std::string ip, std::string dns_msg,
                                                            TlsStream& stream, DohTimeouts timeouts);
  // The body after a head with `headers`: chunked or Content-Length framed.
  static asio::awaitable<std::string> read_http_body(TlsStream& stream, const HttpHeaders& headers,
                                                      DohTimeouts timeouts);

  std::shared_ptr<TlsStream> pop_conn(const std::string& ip);
  void push_conn(const std::string& ip, std::shared_ptr<TlsStream> conn);

 private:
  using ConnList = std::vector<std::shared_ptr<TlsStream>>;
  using Clock = std::chrono::steady_clock;
  // A query waiting for a busy connection. Whoever hands one over (or the
  // room a closed one leaves: conn stays empty) sets granted and wakes it.
  struct Waiter {
    Waiter(const asio::any_io_executor& ex, std::string domain) : timer(ex), domain(std::move(domain)) {}
    asio::steady_timer timer;
    bool granted = false;
    std::shared_ptr<TlsStream> conn;
    std::string domain;  // whose turn it waits for
    std::list<std::shared_ptr<Waiter>>::iterator at;
  };
  // The waiting queries of one address: a connection that comes free goes to
  // the domains in turn, within a domain to the query that has waited
  // longest.
  class WaitQueue {
   public:
    void push(std::shared_ptr<Waiter> w);
    // The next in turn (no longer queued); none when nobody waits.
    std::shared_ptr<Waiter> pop();
    // A queued waiter that stops waiting.
    void remove(const std::shared_ptr<Waiter>& w);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    struct Domain {
      std::list<std::shared_ptr<Waiter>> waiters;
      std::list<std::string>::iterator turn;
    };
    std::map<std::string, Domain> domains_;  // those with waiters
    std::list<std::string> turns_;           // their order of service
    std::size_t size_ = 0;
  };
  // An exchange waiting for its answer, so one waiting too long can be told
  // to give its connection up.
  struct Exchange {
    Clock::time_point since;
    TlsStream* conn;
    bool abandoned = false;
  };
  struct IpPool {
    ConnList idle;
    std::size_t busy = 0;
    WaitQueue waiters;
    std::list<Exchange> exchanges;  // oldest first
    std::unique_ptr<asio::steady_timer> watch;
    bool watching = false;
    // The newest resumable TLS session of a verified connection to this
    // address: a fresh connection offers it and skips the full handshake
    // when the server still knows it. Kept per address, so a session is
    // only ever offered to the peer whose certificate it was made with.
    std::shared_ptr<SSL_SESSION> session;
    // Only compared: the connection's own session last copied from, so an
    // unchanged one is not copied again after every exchange.
    const SSL_SESSION* last_session_seen = nullptr;
  };
  // Shared with a close_all handed to the loop, which may run after this
  // object is gone. Entries are never erased, so a reference to one stays
  // good across a query's waits.
  struct PoolState {
    std::map<std::string, IpPool> pools;
    std::atomic<std::size_t> idle{0};
  };
  static void close_pools(PoolState& state);

  // A busy slot of one address: a connection to reuse, or none to open.
  struct Lease {
    bool ok = false;
    std::shared_ptr<TlsStream> conn;
  };
  asio::awaitable<Lease> acquire(const std::string& ip, std::string domain);
  // While queries of `ip` wait, exchanges that have waited longer than
  // ABANDON_AFTER for their answer give their connections up, the longest
  // waiting first and no more than there are queries waiting; the pool's
  // watch comes back when the next one is due. It holds only a weak
  // reference to the pools.
  static void watch_exchanges(const std::shared_ptr<PoolState>& state, asio::io_context& io, const std::string& ip);
  // Ends a lease. A connection that may carry another exchange goes to the
  // waiting query whose turn it is or to the idle list; otherwise it is
  // closed and its room goes to that query.
  void release(const std::string& ip, std::shared_ptr<TlsStream> conn, bool reusable);

  // One query's exchange runs as a task of its own, which the query waits
  // for. A query that gives way meanwhile (its client gone, its place taken
  // over) stops waiting, but the exchange goes on to its answer or its
  // limits: tearing it down mid-way would cost the connection, and the next
  // query a TLS handshake. Its connection is freed all the same once a
  // waiting query takes it over (ABANDON_AFTER).
  struct ExchangeRun {
    explicit ExchangeRun(const asio::any_io_executor& ex) : ended(ex, Clock::time_point::max()) {}
    asio::steady_timer ended;  // cancelled once the exchange has ended
    std::optional<std::string> answer;
    bool done = false;
    bool query_gone = false;
  };
  asio::awaitable<void> run_exchange(std::shared_ptr<PoolState> state, std::string ip, std::string dns_msg,
                                     std::shared_ptr<TlsStream> conn, std::shared_ptr<ExchangeRun> run);

  asio::awaitable<std::shared_ptr<TlsStream>> open_conn(std::string ip);

  void remember_session(IpPool& pool, TlsStream& conn);

  asio::io_context& io_;
  std::size_t resumed_ = 0;
  DohTimeouts timeouts_;
  asio::ssl::context ssl_ctx_;
  std::shared_ptr<PoolState> state_;
};

}  // namespace q72
