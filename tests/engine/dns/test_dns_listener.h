#pragma once
// A minimal UDP and TCP DNS front end for tests: each query goes to a
// resolve function on an engine-style loop, its answer goes back. Enough
// for real stub resolvers (glibc, kdig) to talk to the query road.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

namespace q72test {

// An io_context run by a thread of its own until stop().
class LoopThread {
 public:
  LoopThread();
  ~LoopThread();
  void stop();
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

using ResolveFn = std::function<asio::awaitable<std::optional<std::string>>(std::string query, bool is_tcp)>;

class TestDnsListener {
 public:
  // Binds ip:port over UDP and TCP at once and serves on `io`. Stop the loop
  // before destroying the listener.
  TestDnsListener(asio::io_context& io, const std::string& ip, unsigned short port, ResolveFn resolve);
  int udp_queries() const { return udp_count_.load(); }
  int tcp_queries() const { return tcp_count_.load(); }

 private:
  asio::awaitable<void> udp_loop();
  asio::awaitable<void> answer_udp(std::string query, asio::ip::udp::endpoint from);
  asio::awaitable<void> tcp_loop();
  asio::awaitable<void> serve_tcp(asio::ip::tcp::socket sock);

  ResolveFn resolve_;
  asio::ip::udp::socket udp_;
  asio::ip::tcp::acceptor tcp_;
  std::atomic<int> udp_count_{0}, tcp_count_{0};
};

}  // namespace q72test
