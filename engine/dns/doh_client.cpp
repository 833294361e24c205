#include "engine/dns/doh_client.h"

#include <exception>
#include <future>
#include <utility>

#include <algorithm>

#include <asio/cancellation_state.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/core/async_util.h"
#include "engine/core/tls_context.h"
#include "engine/dns/dns_message.h"

namespace q72 {

DohUpstreamClient::DohUpstreamClient(asio::io_context& io, DohTimeouts timeouts)
    : io_(io), timeouts_(timeouts), ssl_ctx_(make_tls_client_context()), state_(std::make_shared<PoolState>()) {}

asio::awaitable<std::optional<std::string>> DohUpstreamClient::query_any(std::vector<std::string> ips,
                                                                         std::string dns_msg) {
  const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
  for (const std::string& ip : ips) {
    std::optional<std::string> answer = co_await query_ip(ip, dns_msg);
    if (answer && !answer->empty()) co_return answer;
    // A query that gave way asks no further resolver.
    if (cancel.cancelled() != asio::cancellation_type::none) break;
  }
  co_return std::nullopt;
}

asio::awaitable<std::shared_ptr<TlsStream>> DohUpstreamClient::open_conn(std::string ip) {
  asio::error_code ec;
  asio::ip::address addr = asio::ip::make_address(ip, ec);
  if (ec) co_return nullptr;
  auto conn = std::make_shared<TlsStream>(co_await asio::this_coro::executor, ssl_ctx_);
  // The last session this address gave offers a resumed handshake; a server
  // that does not take it back makes this a full, verified one. Each
  // connection gets a copy: OpenSSL marks a connection's session as not
  // resumable when the connection ends without a TLS close.
  const std::shared_ptr<SSL_SESSION> stored = state_->pools[ip].session;
  SSL_SESSION* session = stored ? SSL_SESSION_dup(stored.get()) : nullptr;
  if (session) {
    SSL_set_session(conn->native_handle(), session);
    SSL_SESSION_free(session);
  }
  try {
    co_await with_timeout(conn->connect(asio::ip::tcp::endpoint(addr, DOH_PORT), ip), timeouts_.connect_handshake);
  } catch (const std::exception&) {
    conn->close();
    co_return nullptr;
  }
  if (stored && SSL_session_reused(conn->native_handle()) == 1) ++resumed_;
  co_return conn;
}

void DohUpstreamClient::remember_session(IpPool& pool, TlsStream& conn) {
  // After an exchange: a TLS 1.3 server's tickets come with its first data.
  SSL* ssl = conn.native_handle();
  SSL_SESSION* current = SSL_get0_session(ssl);
  if (current == nullptr || current == pool.last_session_seen || SSL_SESSION_is_resumable(current) != 1) return;
  pool.last_session_seen = current;
  if (SSL_get_verify_result(ssl) != X509_V_OK) return;
  SSL_SESSION* copy = SSL_SESSION_dup(current);
  if (copy != nullptr) pool.session = std::shared_ptr<SSL_SESSION>(copy, SSL_SESSION_free);
}

namespace {

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

}  // namespace

asio::awaitable<std::optional<std::string>> DohUpstreamClient::query_ip(std::string ip, std::string dns_msg) {
  Lease lease = co_await acquire(ip, dns_question_domain(dns_msg));
  if (!lease.ok) co_return std::nullopt;
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto run = std::make_shared<ExchangeRun>(ex);
  asio::co_spawn(ex, run_exchange(state_, std::move(ip), std::move(dns_msg), std::move(lease.conn), run),
                 asio::detached);
  if (!run->done) co_await run->ended.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (!run->done) {
    // The query gave way: the exchange goes on without it.
    run->query_gone = true;
    co_return std::nullopt;
  }
  co_return std::move(run->answer);
}

asio::awaitable<void> DohUpstreamClient::run_exchange(std::shared_ptr<PoolState> state, std::string ip,
                                                      std::string dns_msg, std::shared_ptr<TlsStream> conn,
                                                      std::shared_ptr<ExchangeRun> run) {
  std::optional<std::string> answer;
  bool reusable = false;
  std::list<Exchange>& exchanges = state->pools[ip].exchanges;
  try {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool fresh = conn == nullptr;
      if (fresh) {
        conn = co_await open_conn(ip);
        if (!conn) break;
      }
      // A query that gave way while its connection opened asks nothing:
      // the connection is the next query's.
      if (run->query_gone) {
        reusable = true;
        break;
      }
      // Known to the pool while it waits for its answer; gone however the
      // exchange ends.
      struct Entry {
        std::list<Exchange>& list;
        std::list<Exchange>::iterator at;
        ~Entry() { list.erase(at); }
      } entry{exchanges, exchanges.insert(exchanges.end(), Exchange{Clock::now(), conn.get()})};
      watch_exchanges(state, io_, ip);
      try {
        DohExchangeResult result = co_await send_on_stream(ip, dns_msg, *conn, timeouts_);
        if (result.answer && !result.answer->empty()) {
          answer = std::move(result.answer);
          reusable = result.keep_alive;
          break;
        }
      } catch (const std::exception&) {
      }
      conn->close();
      conn.reset();
      // Only a pooled connection earns a second try, and that one is fresh;
      // not when the exchange gave its connection up, nor for a query that
      // gave way.
      if (fresh || entry.at->abandoned || run->query_gone) break;
    }
  } catch (...) {
    reusable = false;
  }
  release(ip, std::move(conn), reusable);
  run->answer = std::move(answer);
  run->done = true;
  run->ended.cancel();
}

void DohUpstreamClient::watch_exchanges(const std::shared_ptr<PoolState>& state, asio::io_context& io,
                                        const std::string& ip) {
  IpPool& pool = state->pools[ip];
  if (pool.waiters.empty()) return;
  const Clock::time_point now = Clock::now();
  // Rooms already on their way: one per waiting query is enough.
  std::size_t coming = 0;
  for (const Exchange& e : pool.exchanges) coming += e.abandoned ? 1 : 0;
  for (Exchange& e : pool.exchanges) {
    if (e.abandoned) continue;
    const Clock::time_point due = e.since + ABANDON_AFTER;
    if (due > now) {
      // Every later exchange is due later still.
      if (!pool.watching) {
        if (!pool.watch) pool.watch = std::make_unique<asio::steady_timer>(io);
        pool.watch->expires_at(due);
        pool.watching = true;
        pool.watch->async_wait([&io, weak = std::weak_ptr<PoolState>(state), ip](const asio::error_code& ec) {
          const std::shared_ptr<PoolState> pools = weak.lock();
          if (ec || !pools) return;
          pools->pools[ip].watching = false;
          watch_exchanges(pools, io, ip);
        });
      }
      return;
    }
    if (coming >= pool.waiters.size()) return;
    // Its query sees the exchange fail on a later turn and gives the room
    // back, which goes to the waiting query whose turn it is.
    e.abandoned = true;
    e.conn->close();
    ++coming;
  }
}

asio::awaitable<DohUpstreamClient::Lease> DohUpstreamClient::acquire(const std::string& ip, std::string domain) {
  IpPool& pool = state_->pools[ip];
  if (std::shared_ptr<TlsStream> idle = pop_conn(ip)) {
    ++pool.busy;
    co_return Lease{true, std::move(idle)};
  }
  if (pool.busy < MAX_BUSY_PER_IP) {
    ++pool.busy;
    co_return Lease{true, nullptr};
  }
  const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, std::move(domain));
  pool.waiters.push(waiter);
  watch_exchanges(state_, io_, ip);
  waiter->timer.expires_after(timeouts_.pool_wait);
  co_await waiter->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  // A grant may come after the timer fired but before this ran: it holds.
  if (!waiter->granted) {
    pool.waiters.remove(waiter);
    co_return Lease{};
  }
  if (cancelled(cancel)) {
    // Granted to a query that gave way meanwhile: the next one gets it.
    release(ip, std::move(waiter->conn), true);
    co_return Lease{};
  }
  co_return Lease{true, std::move(waiter->conn)};
}

void DohUpstreamClient::release(const std::string& ip, std::shared_ptr<TlsStream> conn, bool reusable) {
  IpPool& pool = state_->pools[ip];
  const bool keep = conn && reusable && !conn->is_closing();
  if (keep) remember_session(pool, *conn);
  if (conn && !keep) {
    conn->close();
    conn.reset();
  }
  if (std::shared_ptr<Waiter> next = pool.waiters.pop()) {
    // The slot goes on with the connection (or, without one, as room to
    // open a fresh one).
    next->granted = true;
    next->conn = std::move(conn);
    next->timer.cancel();
    return;
  }
  if (pool.busy > 0) --pool.busy;
  if (keep) push_conn(ip, std::move(conn));
}

void DohUpstreamClient::WaitQueue::push(std::shared_ptr<Waiter> w) {
  auto [it, added] = domains_.try_emplace(w->domain);
  Domain& d = it->second;
  if (added) d.turn = turns_.insert(turns_.end(), w->domain);
  Waiter& waiter = *w;
  waiter.at = d.waiters.insert(d.waiters.end(), std::move(w));
  ++size_;
}

std::shared_ptr<DohUpstreamClient::Waiter> DohUpstreamClient::WaitQueue::pop() {
  if (turns_.empty()) return nullptr;
  auto it = domains_.find(turns_.front());
  Domain& d = it->second;
  std::shared_ptr<Waiter> w = std::move(d.waiters.front());
  d.waiters.pop_front();
  --size_;
  if (d.waiters.empty()) {
    turns_.erase(d.turn);
    domains_.erase(it);
  } else {
    turns_.splice(turns_.end(), turns_, d.turn);  // its next waiter comes after the others
  }
  return w;
}

void DohUpstreamClient::WaitQueue::remove(const std::shared_ptr<Waiter>& w) {
  auto it = domains_.find(w->domain);
  if (it == domains_.end()) return;
  Domain& d = it->second;
  d.waiters.erase(w->at);
  --size_;
  if (d.waiters.empty()) {
    turns_.erase(d.turn);
    domains_.erase(it);
  }
}

std::size_t DohUpstreamClient::busy_count(const std::string& ip) const {
  auto it = state_->pools.find(ip);
  return it == state_->pools.end() ? 0 : it->second.busy;
}

std::size_t DohUpstreamClient::waiting_count(const std::string& ip) const {
  auto it = state_->pools.find(ip);
  return it == state_->pools.end() ? 0 : it->second.waiters.size();
}

std::shared_ptr<TlsStream> DohUpstreamClient::pop_conn(const std::string& ip) {
  auto it = state_->pools.find(ip);
  if (it == state_->pools.end()) return nullptr;
  ConnList& list = it->second.idle;
  while (!list.empty()) {
    std::shared_ptr<TlsStream> conn = std::move(list.back());
    list.pop_back();
    state_->idle.fetch_sub(1);
    // One that closed while idle is dropped; it is closed already.
    if (conn->is_closing()) continue;
    conn->end_idle_watch();
    return conn;
  }
  return nullptr;
}

void DohUpstreamClient::push_conn(const std::string& ip, std::shared_ptr<TlsStream> conn) {
  if (conn->is_closing()) return;
  ConnList& list = state_->pools[ip].idle;
  if (list.size() >= MAX_IDLE_PER_IP) {
    conn->close();
    return;
  }
  conn->start_idle_watch();
  list.push_back(std::move(conn));
  state_->idle.fetch_add(1);
}

void DohUpstreamClient::close_pools(PoolState& state) {
  // Connections in use and the queries waiting for them carry on.
  for (auto& [ip, pool] : state.pools) {
    for (auto& conn : pool.idle) conn->close();
    pool.idle.clear();
    pool.idle.shrink_to_fit();
  }
  state.idle.store(0);
}

void DohUpstreamClient::close_all() {
  if (io_.get_executor().running_in_this_thread()) {
    close_pools(*state_);
    return;
  }
  // Idle connections only come from queries on the loop, so none means
  // there is nothing to hand over (and a loop that never ran is not waited for).
  if (state_->idle.load() == 0) return;
  // A loop that has stopped runs no handler any more: nothing races with us.
  if (io_.stopped()) {
    close_pools(*state_);
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  asio::post(io_, [state = state_, done] {
    close_pools(*state);
    done->set_value();
  });
  finished.wait_for(CLOSE_ALL_WAIT);
}

}  // namespace q72
