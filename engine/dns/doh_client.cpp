#include "engine/dns/doh_client.h"

#include <exception>
#include <future>
#include <utility>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "engine/core/async_util.h"
#include "engine/core/tls_context.h"

namespace q72 {

DohUpstreamClient::DohUpstreamClient(asio::io_context& io, DohTimeouts timeouts)
    : _io(io), _timeouts(timeouts), _ssl_ctx(make_tls_client_context()), _state(std::make_shared<PoolState>()) {}

asio::awaitable<std::optional<std::string>> DohUpstreamClient::query_any(std::vector<std::string> ips,
                                                                         std::string dns_msg) {
  for (const std::string& ip : ips) {
    std::optional<std::string> answer = co_await query_ip(ip, dns_msg);
    if (answer && !answer->empty()) co_return answer;
  }
  co_return std::nullopt;
}

asio::awaitable<std::shared_ptr<TlsStream>> DohUpstreamClient::_open_conn(std::string ip) {
  asio::error_code ec;
  asio::ip::address addr = asio::ip::make_address(ip, ec);
  if (ec) co_return nullptr;
  auto conn = std::make_shared<TlsStream>(co_await asio::this_coro::executor, _ssl_ctx);
  try {
    co_await with_timeout(conn->connect(asio::ip::tcp::endpoint(addr, DOH_PORT), ip), _timeouts.connect_handshake);
  } catch (const std::exception&) {
    conn->close();
    co_return nullptr;
  }
  co_return conn;
}

asio::awaitable<std::optional<std::string>> DohUpstreamClient::query_ip(std::string ip, std::string dns_msg) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<TlsStream> conn = attempt == 0 ? _pop_conn(ip) : nullptr;
    const bool fresh = conn == nullptr;
    if (fresh) {
      conn = co_await _open_conn(ip);
      if (!conn) co_return std::nullopt;
    }
    try {
      DohExchangeResult result = co_await _send_on_stream(ip, dns_msg, *conn, _timeouts);
      if (result.answer && !result.answer->empty()) {
        if (result.keep_alive)
          _push_conn(ip, std::move(conn));
        else
          conn->close();
        co_return result.answer;
      }
      conn->close();
    } catch (const std::exception&) {
      conn->close();
    }
    // Only a pooled connection earns a second try, and that one is fresh.
    if (fresh) co_return std::nullopt;
  }
  co_return std::nullopt;
}

std::shared_ptr<TlsStream> DohUpstreamClient::_pop_conn(const std::string& ip) {
  auto it = _state->pools.find(ip);
  if (it == _state->pools.end()) return nullptr;
  ConnList& list = it->second;
  while (!list.empty()) {
    std::shared_ptr<TlsStream> conn = std::move(list.back());
    list.pop_back();
    _state->idle.fetch_sub(1);
    // One that closed while idle is dropped; it is closed already.
    if (conn->is_closing()) continue;
    conn->end_idle_watch();
    return conn;
  }
  return nullptr;
}

void DohUpstreamClient::_push_conn(const std::string& ip, std::shared_ptr<TlsStream> conn) {
  if (conn->is_closing()) return;
  ConnList& list = _state->pools[ip];
  if (list.size() >= MAX_IDLE_PER_IP) {
    conn->close();
    return;
  }
  conn->start_idle_watch();
  list.push_back(std::move(conn));
  _state->idle.fetch_add(1);
}

void DohUpstreamClient::_close_pools(PoolState& state) {
  for (auto& [ip, list] : state.pools)
    for (auto& conn : list) conn->close();
  state.pools.clear();
  state.idle.store(0);
}

void DohUpstreamClient::close_all() {
  if (_io.get_executor().running_in_this_thread()) {
    _close_pools(*_state);
    return;
  }
  // Idle connections only come from queries on the loop, so none means
  // there is nothing to hand over (and a loop that never ran is not waited for).
  if (_state->idle.load() == 0) return;
  // A loop that has stopped runs no handler any more: nothing races with us.
  if (_io.stopped()) {
    _close_pools(*_state);
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  asio::post(_io, [state = _state, done] {
    _close_pools(*state);
    done->set_value();
  });
  finished.wait_for(CLOSE_ALL_WAIT);
}

}  // namespace q72
