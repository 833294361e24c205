// The DNS-over-HTTPS client against a real DoH server: dnsdist on
// 1.1.1.1:443 inside the sandbox, trusted through SSL_CERT_FILE.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "engine/dns/doh_client.h"
#include "tests/engine/dns/doh_test_support.h"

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

}  // namespace
