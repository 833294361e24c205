// The DNS-over-HTTPS client against a real DoH server: dnsdist on
// 1.1.1.1:443 inside the sandbox, trusted through SSL_CERT_FILE.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "engine/dns/doh_client.h"
#include "tests/engine/dns/doh_test_support.h"
#include "tests/engine/dns/scripted_dns_server.h"
#include "tests/support/dns_probe.h"

using namespace q72test;
using namespace q72test::doh;
using q72::DohUpstreamClient;

namespace {

class DohDnsdistTest : public DohClientFixture {
 protected:
  void SetUp() override {
    // DoH on 1.1.1.1:443, every query answered with 93.184.216.34.
    server_ = std::make_unique<DnsdistPeer>(ca_);
    DohClientFixture::SetUp();
  }

  std::optional<std::string> ask(uint16_t id) {
    return run_coro(io_, client_->query_any({"1.1.1.1"}, make_query(id, "example.com")));
  }

  std::unique_ptr<DnsdistPeer> server_;
};

// The spoofed answer: our ID, a response without error, one A record 93.184.216.34.
void expect_spoofed_answer(const std::optional<std::string>& answer, uint16_t id) {
  ASSERT_TRUE(answer.has_value());
  ASSERT_GE(answer->size(), 12u);
  const auto* b = reinterpret_cast<const unsigned char*>(answer->data());
  EXPECT_EQ((b[0] << 8) | b[1], id);
  EXPECT_TRUE(b[2] & 0x80) << "not a response";
  EXPECT_EQ(b[3] & 0x0f, 0) << "response code";
  EXPECT_EQ((b[6] << 8) | b[7], 1) << "answer count";
  // rdlength 4, then the address (dnsdist adds an OPT record behind it).
  EXPECT_NE(answer->find(std::string("\x00\x04\x5d\xb8\xd8\x22", 6)), std::string::npos);
}

TEST_F(DohDnsdistTest, AnswerCarriesTheQueryId) {
  expect_spoofed_answer(ask(0xBEEF), 0xBEEF);
}

TEST_F(DohDnsdistTest, SequentialQueriesReuseOneConnection) {
  uint64_t before = server_->doh_connections();
  for (uint16_t id = 1; id <= 20; ++id) {
    SCOPED_TRACE(id);
    expect_spoofed_answer(ask(id), id);
  }
  EXPECT_EQ(server_->doh_connections() - before, 1u);
  EXPECT_EQ(client_->idle_count(), 1u);
}

TEST_F(DohDnsdistTest, ServerRestartCostsOneFreshConnection) {
  expect_spoofed_answer(ask(0x0A0A), 0x0A0A);
  ASSERT_EQ(client_->idle_count(), 1u);
  // The server goes away with the pooled connection; a new one takes its place.
  server_->restart();
  ASSERT_EQ(server_->doh_connections(), 0u);
  expect_spoofed_answer(ask(0x0B0B), 0x0B0B);
  EXPECT_EQ(server_->doh_connections(), 1u);
  EXPECT_EQ(client_->idle_count(), 1u);
}

// Behind dnsdist a server that never answers names under slow.test,
// answers names under late.test after LATE and every other name at once.
class DohPoolTest : public DohDnsdistTest {
 protected:
  static constexpr std::chrono::milliseconds LATE{400};

  void SetUp() override {
    backend_ = std::make_unique<ScriptedDnsServer>(
        "127.0.0.1",
        [](const std::string& query, int) -> std::vector<ScriptedReply> {
          const std::string name = parse_dns_reply(query).question;
          if (name.ends_with(".slow.test")) return {};
          return {{name.ends_with(".late.test") ? LATE : std::chrono::milliseconds(0),
                   a_reply_to(query, 93, 184, 216, 34)}};
        },
        nullptr, 5301);
    DnsdistOptions o;
    o.upstream = "127.0.0.1:5301";
    o.extra_lua = "setUDPTimeout(30)";
    server_ = std::make_unique<DnsdistPeer>(ca_, o);
    DohClientFixture::SetUp();
  }

  std::future<std::optional<std::string>> start(DohUpstreamClient& client, uint16_t id, const std::string& name) {
    return asio::co_spawn(io_, client.query_ip("1.1.1.1", make_query(id, name)), asio::use_future);
  }
  // Runs the loop until `done` holds, for at most `limit` of loop time.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) run_loop_for(io_, std::chrono::milliseconds(5));
    return done();
  }
  static bool ready(std::future<std::optional<std::string>>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  std::unique_ptr<ScriptedDnsServer> backend_;
};

// Names of one domain that are never answered hold every connection of the
// address and queue behind them: a name of another domain still gets the
// next connection that comes free, which an exchange waiting past a round
// trip gives up, instead of waiting behind them until its limit passes.
TEST_F(DohPoolTest, NamesOfADomainThatIsNeverAnsweredDoNotQueueAheadOfOthers) {
  q72::DohTimeouts limits;
  limits.head = std::chrono::milliseconds(1500);  // so the slow ones end within the test
  DohUpstreamClient client(io_, limits);
  const std::size_t busy = DohUpstreamClient::MAX_BUSY_PER_IP;
  std::vector<std::future<std::optional<std::string>>> slow;
  for (std::size_t i = 0; i < 2 * busy; ++i)
    slow.push_back(start(client, static_cast<uint16_t>(i), "n" + std::to_string(i) + ".slow.test"));
  ASSERT_TRUE(run_until([&] {
    return client.busy_count("1.1.1.1") == busy && client.waiting_count("1.1.1.1") == busy;
  })) << "the slow names did not hold every connection";

  auto fresh = start(client, 0x7777, "www.fresh.example");
  ASSERT_TRUE(run_until([&] { return ready(fresh); }));
  expect_spoofed_answer(fresh.get(), 0x7777);

  ASSERT_TRUE(run_until([&] {
    for (auto& f : slow)
      if (!ready(f)) return false;
    return true;
  }));
  for (auto& f : slow) EXPECT_FALSE(f.get().has_value());
  EXPECT_EQ(client.busy_count("1.1.1.1"), 0u);
  EXPECT_EQ(client.waiting_count("1.1.1.1"), 0u);
  on_loop(io_, [&] { client.close_all(); });
}

// A query that gives way while its exchange runs (its client went, its
// place was taken over) stops waiting, but the exchange goes on: its answer
// still comes, and its connection goes back to the pool for the next query
// instead of being torn down and costing a TLS handshake.
TEST_F(DohPoolTest, AQueryThatGivesWayMidExchangeLeavesTheConnectionToTheNext) {
  expect_spoofed_answer(ask(0x0101), 0x0101);
  ASSERT_EQ(server_->doh_connections(), 1u);
  const int asked = backend_->udp_queries();
  asio::cancellation_signal give_way;
  auto late = asio::co_spawn(io_, client_->query_ip("1.1.1.1", make_query(0x0202, "x.late.test")),
                             asio::bind_cancellation_slot(give_way.slot(), asio::use_future));
  ASSERT_TRUE(run_until([&] { return backend_->udp_queries() > asked; })) << "the exchange did not start";
  give_way.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(run_until([&] { return ready(late); }));
  const bool unanswered = [&] {
    try {
      return !late.get().has_value();
    } catch (const std::exception&) {
      return true;  // its task ended on the cancellation
    }
  }();
  EXPECT_TRUE(unanswered) << "a query that gave way was answered";

  ASSERT_TRUE(run_until([&] { return client_->idle_count() == 1; })) << "the connection did not come back";
  expect_spoofed_answer(ask(0x0303), 0x0303);
  EXPECT_EQ(server_->doh_connections(), 1u) << "the exchange given up cost a new connection";
}

}  // namespace
