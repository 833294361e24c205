// The DNS-over-HTTPS client against a scripted HTTP/1.1 TLS server on the
// resolver address 1.1.1.1:443 (and 9.9.9.9:443) inside the sandbox.
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "engine/core/tls_context.h"
#include "engine/core/tls_stream.h"
#include "engine/dns/doh_client.h"
#include "tests/engine/dns/doh_test_support.h"

using namespace q72test;
using namespace q72test::doh;
using q72::DohUpstreamClient;

namespace {

// What the scripted server answers: the query as a response (QR set) with
// the ID zeroed; the client puts the query's ID back.
std::string expected_answer(const std::string& query, std::size_t body_size = 0) {
  std::string a = query;
  a[2] = static_cast<char>(static_cast<unsigned char>(a[2]) | 0x80);
  if (body_size) a.resize(body_size, 'x');
  return a;
}

class DohClientTest : public DohClientFixture {
 protected:
  static void SetUpTestSuite() {
    DohClientFixture::SetUpTestSuite();
    add_lo_address("1.1.1.1");
    add_lo_address("9.9.9.9");
    TestCa other_ca = make_test_ca(dir_->path() / "other-ca", "Q72 Other CA");
    cert_1111_ = make_leaf_cert(ca_, dir_->path(), {"1.1.1.1"}, {}, "leaf-1111");
    cert_9999_ = make_leaf_cert(ca_, dir_->path(), {"9.9.9.9"}, {}, "leaf-9999");
    cert_other_ip_ = make_leaf_cert(ca_, dir_->path(), {"1.1.1.2"}, {}, "leaf-1112");
    cert_dns_name_ = make_leaf_cert(ca_, dir_->path(), {}, {"1.1.1.1"}, "leaf-dnsname");
    cert_untrusted_ = make_leaf_cert(other_ca, dir_->path(), {"1.1.1.1"}, {}, "leaf-untrusted");
  }

  std::optional<std::string> query(DohUpstreamClient& client, const std::string& ip, const std::string& msg) {
    return run_coro(io_, client.query_ip(ip, msg));
  }
  std::optional<std::string> query(const std::string& ip, const std::string& msg) { return query(*client_, ip, msg); }

  // Descriptors opened since `base` (taken once the test's servers run,
  // which hold a pipe each).
  static int fds_since(int base) { return open_fd_count() - base; }

  static inline LeafCert cert_1111_, cert_9999_, cert_other_ip_, cert_dns_name_, cert_untrusted_;
};

TEST_F(DohClientTest, ResponseFramingDecidesAnswerAndReuse) {
  struct Case {
    const char* script;
    bool answers;
    std::size_t body_size;  // the answer's size when the body is padded
    int connections_for_two_queries;
  };
  const Case cases[] = {
      {"ok", true, 0, 1},
      {"close", true, 0, 2},          // Connection: close: answered, never pooled
      {"chunked", true, 0, 1},        // extensions and trailers consumed, stream reusable
      {"body12", false, 0, 2},        // a bare DNS header answers no question
      {"body11", false, 0, 2},        // shorter than a DNS header
      {"not_found", false, 0, 2},     // 404 body read, connection not kept
      {"status_500", false, 0, 2},
      {"no_length", false, 0, 2},     // no framing: empty body
      {"negative_length", false, 0, 2},
      {"oversize_length", false, 0, 2},  // Content-Length beyond a DNS message
      {"oversize_chunks", false, 0, 2},  // chunk total beyond a DNS message
      {"many_chunks", false, 0, 2},
      {"cut_chunked", false, 0, 2},  // stream ends where a chunk size is due
      {"not_dns", false, 0, 2},       // status 200 on an error page
      {"wrong_question", false, 0, 2},
      {"wrong_id", false, 0, 2},      // neither the ID sent nor 0
      {"echo_query", false, 0, 2},    // the query itself: QR clear
  };
  uint16_t id = 0x1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptServer server("1.1.1.1", c.script, cert_1111_);
    const int base = open_fd_count();
    for (int i = 0; i < 2; ++i) {
      std::string msg = make_query(++id, "example.com");
      auto answer = query("1.1.1.1", msg);
      if (c.answers) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, expected_answer(msg, c.body_size));
      } else {
        EXPECT_FALSE(answer.has_value());
      }
    }
    EXPECT_EQ(server.accepted(), c.connections_for_two_queries);
    EXPECT_EQ(fds_since(base), c.connections_for_two_queries == 1 ? 1 : 0) << "only a kept connection stays open";
    on_loop(io_, [&] { client_->close_all(); });
    run_loop_for(io_, std::chrono::milliseconds(10));
    EXPECT_EQ(fds_since(base), 0);
  }
}

TEST_F(DohClientTest, CertificateMustCarryTheResolverIp) {
  struct Case {
    const char* name;
    const LeafCert* cert;
    bool answers;
  };
  const Case cases[] = {
      {"IP SAN of the resolver", &cert_1111_, true},
      {"IP SAN of another address", &cert_other_ip_, false},
      {"address only as a DNS name", &cert_dns_name_, false},
      {"chain from an untrusted CA", &cert_untrusted_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server("1.1.1.1", "ok", *c.cert);
    std::string msg = make_query(0x4242, "example.com");
    auto answer = query("1.1.1.1", msg);
    EXPECT_EQ(answer.has_value(), c.answers);
    EXPECT_EQ(server.accepted(), 1) << "a failed fresh connection is not retried";
    on_loop(io_, [&] { client_->close_all(); });
  }
}

TEST_F(DohClientTest, SlowPeersFailWithinTheirLimit) {
  q72::DohTimeouts limits;
  limits.connect_handshake = std::chrono::milliseconds(300);
  limits.head = std::chrono::milliseconds(300);
  DohUpstreamClient client(io_, limits);
  for (const char* script : {"slow_head", "stall_handshake"}) {
    SCOPED_TRACE(script);
    ScriptServer server("1.1.1.1", script, cert_1111_);
    const int base = open_fd_count();
    auto started = std::chrono::steady_clock::now();
    // Neither server ever completes; only the limit can end the query.
    EXPECT_FALSE(query(client, "1.1.1.1", make_query(7, "example.com")).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(fds_since(base), 0);
  }
}

TEST_F(DohClientTest, DeadPooledConnectionCostsExactlyOneFreshRetry) {
  // Every connection answers its first request and drops at its second.
  ScriptServer server("1.1.1.1", "drop_second", cert_1111_);
  std::string first = make_query(0x0101, "example.com");
  ASSERT_EQ(query("1.1.1.1", first), expected_answer(first));
  ASSERT_EQ(server.accepted(), 1);
  for (int round = 2; round <= 3; ++round) {
    std::string msg = make_query(static_cast<uint16_t>(0x0100 + round), "example.com");
    EXPECT_EQ(query("1.1.1.1", msg), expected_answer(msg));
    EXPECT_EQ(server.accepted(), round) << "one retry on one fresh connection";
    EXPECT_EQ(client_->idle_count(), 1u);
  }
}

TEST_F(DohClientTest, IdleConnectionClosedByServerIsDroppedAndFreed) {
  ScriptServer server("1.1.1.1", "idle_close", cert_1111_);
  const int base = open_fd_count();
  std::string msg = make_query(0x0202, "example.com");
  ASSERT_EQ(query("1.1.1.1", msg), expected_answer(msg));
  ASSERT_EQ(fds_since(base), 1);
  // The server closes the pooled connection; the loop notices without a query.
  for (int i = 0; i < 100 && fds_since(base) != 0; ++i) run_loop_for(io_, std::chrono::milliseconds(10));
  EXPECT_EQ(fds_since(base), 0);
  EXPECT_EQ(client_->idle_count(), 1u) << "a closed idle entry counts until it is taken";
  EXPECT_EQ(query("1.1.1.1", msg), expected_answer(msg));
  EXPECT_EQ(server.accepted(), 2);
}

TEST_F(DohClientTest, PoolHoldsAtMostFourIdleConnectionsPerAddress) {
  ScriptServer server("1.1.1.1", "ok", cert_1111_);
  const int base = open_fd_count();
  auto burst = [&](uint16_t first_id) {
    std::vector<std::future<std::optional<std::string>>> results;
    for (uint16_t i = 0; i < 6; ++i)
      results.push_back(
          asio::co_spawn(io_, client_->query_ip("1.1.1.1", make_query(first_id + i, "example.com")), asio::use_future));
    for (uint16_t i = 0; i < 6; ++i) {
      for (int round = 0; round < 1000 && results[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready;
           ++round)
        run_loop_for(io_, std::chrono::milliseconds(5));
      ASSERT_EQ(results[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
      EXPECT_EQ(results[i].get(), expected_answer(make_query(first_id + i, "example.com")));
    }
  };
  burst(0x3000);
  EXPECT_EQ(server.accepted(), 6);
  EXPECT_EQ(client_->idle_count(), 4u);
  EXPECT_EQ(fds_since(base), 4);
  // Four reuse the pool, two need new connections; again four stay.
  burst(0x3100);
  EXPECT_EQ(server.accepted(), 8);
  EXPECT_EQ(client_->idle_count(), 4u);
  EXPECT_EQ(fds_since(base), 4);
}

// Starts `n` queries of `client` at once, runs the loop until all are done
// and returns their answers.
std::vector<std::optional<std::string>> burst(asio::io_context& io, DohUpstreamClient& client, uint16_t first_id,
                                              int n) {
  std::vector<std::future<std::optional<std::string>>> results;
  for (int i = 0; i < n; ++i)
    results.push_back(asio::co_spawn(
        io, client.query_ip("1.1.1.1", make_query(static_cast<uint16_t>(first_id + i), "example.com")),
        asio::use_future));
  std::vector<std::optional<std::string>> out;
  for (auto& r : results) {
    for (int round = 0; round < 2000 && r.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++round)
      run_loop_for(io, std::chrono::milliseconds(5));
    out.push_back(r.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? r.get() : std::nullopt);
  }
  return out;
}

TEST_F(DohClientTest, BurstWaitsForBusyConnectionsInsteadOfOpeningMore) {
  ScriptServer server("1.1.1.1", "ok", cert_1111_);
  const int base = open_fd_count();
  const int n = 3 * static_cast<int>(DohUpstreamClient::MAX_BUSY_PER_IP);
  const auto answers = burst(io_, *client_, 0x4000, n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i], expected_answer(make_query(static_cast<uint16_t>(0x4000 + i), "example.com")));
  }
  EXPECT_EQ(server.accepted(), static_cast<int>(DohUpstreamClient::MAX_BUSY_PER_IP))
      << "connections beyond the idle limit were closed instead of handed to waiting queries";
  EXPECT_EQ(client_->busy_count("1.1.1.1"), 0u);
  EXPECT_EQ(client_->waiting_count("1.1.1.1"), 0u);
  EXPECT_EQ(client_->idle_count(), DohUpstreamClient::MAX_IDLE_PER_IP);
  EXPECT_EQ(fds_since(base), static_cast<int>(DohUpstreamClient::MAX_IDLE_PER_IP));
}

TEST_F(DohClientTest, QueryThatWaitsPastItsLimitGetsNoAnswer) {
  // Every connection hangs in the response head, so none comes back.
  ScriptServer server("1.1.1.1", "slow_head", cert_1111_);
  q72::DohTimeouts t;
  t.head = std::chrono::milliseconds(1500);
  t.pool_wait = std::chrono::milliseconds(100);
  DohUpstreamClient client(io_, t);
  const auto answers = burst(io_, client, 0x4100, static_cast<int>(DohUpstreamClient::MAX_BUSY_PER_IP) + 2);
  for (const auto& a : answers) EXPECT_FALSE(a.has_value());
  EXPECT_EQ(server.accepted(), static_cast<int>(DohUpstreamClient::MAX_BUSY_PER_IP));
  EXPECT_EQ(client.busy_count("1.1.1.1"), 0u);
  EXPECT_EQ(client.waiting_count("1.1.1.1"), 0u);
  // Failed connections leave room: the next query opens a fresh one.
  (void)burst(io_, client, 0x4200, 1);
  EXPECT_EQ(server.accepted(), static_cast<int>(DohUpstreamClient::MAX_BUSY_PER_IP) + 1);
}

TEST_F(DohClientTest, FreshConnectionResumesTheEarlierTlsSession) {
  std::string msg = make_query(0x5050, "example.com");
  {
    ScriptServer server("1.1.1.1", "ok", cert_1111_);
    ASSERT_EQ(query("1.1.1.1", msg), expected_answer(msg));
    EXPECT_EQ(client_->resumed_handshakes(), 0u);
    // Nothing idle: each next query needs a fresh connection, which offers
    // the session an earlier one was given.
    for (int i = 1; i <= 2; ++i) {
      on_loop(io_, [&] { client_->close_all(); });
      ASSERT_EQ(query("1.1.1.1", msg), expected_answer(msg));
      EXPECT_EQ(client_->resumed_handshakes(), static_cast<std::size_t>(i));
    }
    EXPECT_EQ(server.accepted(), 3);
    on_loop(io_, [&] { client_->close_all(); });
  }
  // Another server on the address does not know the session, so the
  // handshake is a full one and its certificate is checked: one that is not
  // trusted is refused.
  ScriptServer untrusted("1.1.1.1", "ok", cert_untrusted_);
  EXPECT_FALSE(query("1.1.1.1", msg).has_value());
  EXPECT_EQ(untrusted.accepted(), 1);
  EXPECT_EQ(client_->resumed_handshakes(), 2u);
}

TEST_F(DohClientTest, CloseAllEmptiesThePoolAndTheClientStaysUsable) {
  ScriptServer server("1.1.1.1", "ok", cert_1111_);
  const int base = open_fd_count();
  std::string msg = make_query(0x5151, "example.com");
  ASSERT_EQ(query("1.1.1.1", msg), expected_answer(msg));
  ASSERT_EQ(fds_since(base), 1);
  on_loop(io_, [&] { client_->close_all(); });
  on_loop(io_, [&] { client_->close_all(); });
  EXPECT_EQ(client_->idle_count(), 0u);
  EXPECT_EQ(fds_since(base), 0);
  ASSERT_EQ(query("1.1.1.1", msg), expected_answer(msg));
  EXPECT_EQ(server.accepted(), 2);
  EXPECT_EQ(client_->idle_count(), 1u);

  // From another thread while the loop runs: handed over and waited for.
  auto guard = asio::make_work_guard(io_);
  io_.restart();
  std::thread loop([&] { io_.run(); });
  auto answer = asio::co_spawn(io_, client_->query_ip("1.1.1.1", msg), asio::use_future);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), expected_answer(msg));
  EXPECT_EQ(fds_since(base), 1);
  client_->close_all();
  EXPECT_EQ(fds_since(base), 0) << "close_all returned before the loop closed the pool";
  guard.reset();
  io_.stop();
  loop.join();
}

TEST_F(DohClientTest, QueryAnyStopsAtTheFirstAnswer) {
  ScriptServer second("9.9.9.9", "ok", cert_9999_);
  std::string msg = make_query(0x6161, "example.com");
  {
    ScriptServer first("1.1.1.1", "ok", cert_1111_);
    EXPECT_EQ(run_coro(io_, client_->query_any({}, msg)), std::nullopt);
    EXPECT_EQ(first.accepted(), 0);
    EXPECT_EQ(run_coro(io_, client_->query_any({"1.1.1.1", "9.9.9.9"}, msg)), expected_answer(msg));
    EXPECT_EQ(first.accepted(), 1);
    EXPECT_EQ(second.accepted(), 0) << "the second resolver must not be contacted";
    on_loop(io_, [&] { client_->close_all(); });
  }
  ScriptServer failing("1.1.1.1", "status_500", cert_1111_);
  EXPECT_EQ(run_coro(io_, client_->query_any({"1.1.1.1", "9.9.9.9"}, msg)), expected_answer(msg));
  EXPECT_EQ(failing.accepted(), 1);
  EXPECT_EQ(second.accepted(), 1);
  // An address that is not one: no answer, nothing opened.
  EXPECT_EQ(run_coro(io_, client_->query_any({"not-an-ip"}, msg)), std::nullopt);
}

TEST_F(DohClientTest, StreamEndingBeforeAChunkSizeFailsTheExchange) {
  ScriptServer server("1.1.1.1", "cut_chunked", cert_1111_);
  asio::ssl::context ctx = q72::make_tls_client_context();
  auto stream = std::make_shared<q72::TlsStream>(io_.get_executor(), ctx);
  auto exchange = [&]() -> asio::awaitable<std::string> {
    co_await stream->connect({asio::ip::make_address("1.1.1.1"), 443}, "1.1.1.1");
    try {
      co_await DohUpstreamClient::send_on_stream("1.1.1.1", make_query(1, "example.com"), *stream, {});
    } catch (const q72::DohExchangeError& e) {
      co_return e.what();
    }
    co_return "no failure";
  };
  EXPECT_EQ(run_coro(io_, exchange()), "Chunked yanıt kesildi");
  stream->close();
}

}  // namespace
