// Cached answers as clients see them: kdig and raw queries against the
// engine's listeners on 127.0.0.1:5354, dnsdist playing the DoH resolver on 1.1.1.1
// (TTL 60 for every name, 5 for one). The cache's clock is moved by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>

#include "tests/engine/core/service_fixture.h"
#include "tests/support/dns_probe.h"
#include "tests/support/peers.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;

struct KdigAnswer {
  std::vector<std::string> ttls;
  std::string output;
};

// One kdig exchange with the engine; transport "+notcp" or "+tcp".
KdigAnswer kdig(const std::string& name, const std::string& transport) {
  KdigAnswer a;
  a.output = run_ok({"kdig", "@127.0.0.1", "-p", "5354", "+retry=0", "+time=3", transport, name, "A"}, 20);
  std::istringstream lines(a.output);
  std::string line;
  bool in_answer = false;
  while (std::getline(lines, line)) {
    if (line.rfind(";; ANSWER SECTION", 0) == 0) {
      in_answer = true;
    } else if (line.empty() || line.rfind(";;", 0) == 0) {
      in_answer = false;
    } else if (in_answer) {
      std::istringstream f(line);
      std::string owner, ttl;
      f >> owner >> ttl;
      a.ttls.push_back(ttl);
    }
  }
  return a;
}

class CachedAnswersTest : public ServiceFixture {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = make_test_ca(dir_->path() / "ca");
    set_ssl_cert_file(ca_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    DnsdistOptions o;
    o.extra_lua = "addAction(QNameRule('short.example.test.'), SpoofAction({'192.0.2.5'}, {ttl=5}))\n";
    doh_ = std::make_unique<DnsdistPeer>(ca_, o);
    adjust_options = [clock = cache_now_](q72::ServiceOptions& so) { so.cache_clock = [clock] { return clock->load(); }; };
    // Protection off: no DNS guard, every name forwarded to 1.1.1.1 first.
    svc_ = make_service(q72::Platform::Linux,
                        R"({"schema_version": 4, "enabled": false, "dns_profile": "CLOUDFLARE_QUAD9_FAILOVER"})");
    svc_->start_background_servers();
    ASSERT_TRUE(svc_->wait_for_servers(5s));
  }
  void TearDown() override { svc_.reset(); }

  std::uint64_t doh_queries() { return doh_->doh_stats().post_queries; }
  void advance_cache_clock(double s) { cache_now_->store(cache_now_->load() + s); }

  static inline TempDir* dir_ = nullptr;
  static inline TestCa ca_;
  std::shared_ptr<std::atomic<double>> cache_now_ = std::make_shared<std::atomic<double>>(5000.0);
  std::unique_ptr<DnsdistPeer> doh_;
  std::unique_ptr<q72::Q72AdBlockService> svc_;
};

TEST_F(CachedAnswersTest, HitEchoesTheLetterCaseOfTheQuestionAsked) {
  // kdig sends and shows names in lower case, so the letter case is checked
  // byte for byte with the harness's own client.
  struct Case {
    const char* first;
    const char* again;
    bool tcp;
  } cases[] = {
      {"www.example.test", "WwW.ExAmPlE.TeSt", false},
      {"mail.example.test", "MAIL.EXAMPLE.TEST", true},
      {"Cdn.Example.Test", "cDN.eXAMPLE.tEST", false},
      {"API.example.test", "api.EXAMPLE.test", true},
  };
  uint16_t id = 0x2900;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.again);
    const std::uint64_t before = doh_queries();
    for (const char* name : {c.first, c.again}) {
      const std::string query = dns_query(++id, name);
      const std::string reply =
          c.tcp ? tcp_exchange("127.0.0.1", 5354, query, 3000ms) : udp_exchange("127.0.0.1", 5354, query, 3000ms);
      ASSERT_GE(reply.size(), query.size()) << name;
      EXPECT_EQ(reply.substr(0, 2), query.substr(0, 2));
      EXPECT_EQ(reply.substr(12, query.size() - 12), query.substr(12)) << "question of " << name;
      EXPECT_EQ(parse_dns_reply(reply).addresses, std::vector<std::string>{"93.184.216.34"});
    }
    EXPECT_EQ(doh_queries() - before, 1u) << "the second answer did not come from the cache";
  }
}

TEST_F(CachedAnswersTest, TtlsCountDownAndAnExpiredAnswerIsAskedAgain) {
  EXPECT_EQ(kdig("www.example.test", "+notcp").ttls, std::vector<std::string>{"60"});
  EXPECT_EQ(kdig("short.example.test", "+tcp").ttls, std::vector<std::string>{"5"});
  ASSERT_EQ(doh_queries(), 2u);

  advance_cache_clock(3.2);
  for (const char* transport : {"+notcp", "+tcp"}) {
    const KdigAnswer a = kdig("www.example.test", transport);
    ASSERT_EQ(a.ttls.size(), 1u) << a.output;
    EXPECT_TRUE(a.ttls[0] == "57" || a.ttls[0] == "56") << a.output;
  }
  EXPECT_EQ(kdig("short.example.test", "+notcp").ttls, std::vector<std::string>{"2"});
  EXPECT_EQ(doh_queries(), 2u);

  // Five seconds after it was stored the short answer is no longer true.
  advance_cache_clock(1.8);
  EXPECT_EQ(kdig("short.example.test", "+notcp").ttls, std::vector<std::string>{"5"});
  EXPECT_EQ(doh_queries(), 3u) << "an answer past its TTL was served from the cache";
  EXPECT_EQ(kdig("www.example.test", "+notcp").ttls, std::vector<std::string>{"55"});
  EXPECT_EQ(doh_queries(), 3u);
}

}  // namespace
}  // namespace q72test
