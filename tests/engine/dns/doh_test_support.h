#pragma once
// Helpers of the DNS-over-HTTPS tests: the scripted TLS server, DNS queries
// and running coroutines on a test's own loop.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "common/process.h"
#include "engine/dns/doh_client.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"
#include "tests/support/trusted_ca_suite.h"

namespace q72test::doh {

// tests/engine/dns/doh_script_server on <ip>:443 running one script.
class ScriptServer {
 public:
  ScriptServer(const std::string& ip, const std::string& script, const LeafCert& cert);
  // TCP connections accepted so far.
  int accepted();

 private:
  q72::ChildProcess child_;
  std::string pending_;
  int accepted_ = 0;
};

// A DNS query for `name` (type A) with transaction ID `id`.
std::string make_query(uint16_t id, const std::string& name);

// Runs the loop until `aw` is done and hands back its result.
template <typename T>
T run_coro(asio::io_context& io, asio::awaitable<T> aw) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
    error = e;
    result = std::move(v);
    done = true;
  });
  if (io.stopped()) io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// Runs `fn` on the loop (as the loop thread would) and returns when it ran.
template <typename F>
void on_loop(asio::io_context& io, F fn) {
  bool done = false;
  asio::post(io, [&] {
    fn();
    done = true;
  });
  if (io.stopped()) io.restart();
  while (!done && io.run_one() > 0) {
  }
}

// Lets the loop run for a while (idle watches, cancelled handlers).
void run_loop_for(asio::io_context& io, std::chrono::milliseconds d);

// A DoH client on the test's own loop, peers trusted through the suite's
// test CA, and the check that every test closes what it opened.
class DohClientFixture : public TrustedCaSuite<> {
 protected:
  void SetUp() override;
  void TearDown() override;

  asio::io_context io_;
  std::unique_ptr<q72::DohUpstreamClient> client_;
  int baseline_fds_ = 0;  // descriptors open once the client exists
};

}  // namespace q72test::doh
