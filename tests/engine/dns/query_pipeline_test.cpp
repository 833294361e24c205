// The road of one query through a real service, against real peers in the
// sandbox: dnsdist serves DoH on the profile's 1.1.1.1:443, dnsmasq serves
// plain DNS on the profile's 1.1.1.1:53 and 9.9.9.9:53, and a second dnsmasq
// plays the link's own DNS server named by /run/systemd/resolve/resolv.conf.
#include <set>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "engine/dns/dns_message.h"
#include "engine/dns/query_pipeline.h"
#include "tests/support/service_fixture.h"
#include "tests/engine/dns/dns_test_util.h"
#include "tests/engine/dns/doh_test_support.h"
#include "tests/engine/dns/scripted_dns_server.h"
#include "tests/engine/dns/test_dns_listener.h"
#include "tests/support/dns_probe.h"
#include "tests/support/peers.h"
#include "tests/support/service_owners.h"
#include "tests/support/trusted_ca_suite.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;

// DoH, plain DNS and the link give different addresses for the same name, so the address in an
// answer shows which road the query took.
constexpr const char* DOH_ANSWER = "93.184.216.34";  // dnsdist's answer to every other name
constexpr const char* LINK_DNS = "192.168.77.1";
// An A record with a compressed name takes 16 bytes, so 100 of them need 1600 bytes, above the
// 1232 that a UDP client is given.
constexpr int BIG_RECORDS = 100;   // over DoH: far more than a UDP client may get
// 40 records of 16 bytes are 640 bytes before the header and question are added.
constexpr int MANY_RECORDS = 40;   // over plain UDP: more than 512 bytes, so dnsmasq sets TC

std::string big_address(int i) { return "10.7.0." + std::to_string(i + 1); }
std::string many_address(int i) { return "192.0.2." + std::to_string(100 + i); }

DnsdistOptions doh_options() {
  DnsdistOptions o;
  o.listen_ips = {"1.1.1.1"};
  std::string big;
  for (int i = 0; i < BIG_RECORDS; ++i) big += (i ? "," : "") + std::string("'") + big_address(i) + "'";
  // The two NXDOMAIN names differ only in the SOA record, which is what tells a cache how long a
  // negative answer holds. The big name gets all its addresses in one answer.
  o.extra_lua =
      "addAction(QNameRule('nx.q72-test.example.'), NegativeAndSOAAction(true, 'q72-test.example.', 3600, "
      "'ns.q72-test.example.', 'host.q72-test.example.', 1, 3600, 600, 86400, 300))\n"
      "addAction(QNameRule('nosoa.q72-test.example.'), RCodeAction(DNSRCode.NXDOMAIN))\n"
      "addAction(QNameRule('sf.q72-test.example.'), RCodeAction(DNSRCode.SERVFAIL))\n"
      "addAction(QNameRule('big.q72-test.example.'), SpoofAction({" + big + "}))\n";
  return o;
}

PlainDnsOptions plain_options() {
  PlainDnsOptions o;
  o.listen_ips = {"1.1.1.1", "9.9.9.9"};
  o.records = {{"www.q72-test.example", "192.0.2.10"}, {"cached.q72-test.example", "192.0.2.11"}};
  for (int i = 0; i < MANY_RECORDS; ++i) o.records.push_back({"many.q72-test.example", many_address(i)});
  return o;
}

PlainDnsOptions link_options() {
  PlainDnsOptions o;
  o.listen_ips = {LINK_DNS};
  o.records = {{"printer.lan", "192.168.77.50"}, {"www.q72-test.example", "192.168.77.51"}};
  return o;
}

// A set, because servers may rotate the records. A missing answer gives an empty set, so a
// comparison fails cleanly instead of dereferencing nothing.
std::set<std::string> addresses_of(const std::optional<std::string>& answer) {
  if (!answer) return {};
  const auto r = parse_dns_reply(*answer);
  return {r.addresses.begin(), r.addresses.end()};
}

// Runs a real service with its engine loop on a second thread, while the test thread sends queries
// through ask(). Peers, service and loop are new for each test, so query counts, logs and cache
// start empty; only the CA, the directory and the bound resolver file are shared by the suite.
class QueryPipelineTest : public TrustedCaSuite<ServiceFixture> {
 protected:
  // The base setup comes first because the lines after it write into dir_. The file is bound
  // before any SetUp() creates a service that could look up the link's server.
  static void SetUpTestSuite() {
    TrustedCaSuite::SetUpTestSuite();
    write_file(dir_->path() / "link-resolv.conf", std::string("nameserver ") + LINK_DNS + "\n");
    bind_file(dir_->path() / "link-resolv.conf", "/run/systemd/resolve/resolv.conf");
  }
  // The peers are started before the service, and the cache clock is put into the options before
  // make_service() builds it.
  void SetUp() override {
    doh_ = std::make_unique<DnsdistPeer>(ca_, doh_options());
    plain_ = std::make_unique<PlainDnsPeer>(plain_options());
    link_ = std::make_unique<PlainDnsPeer>(link_options());
    // Cached answers do not age while a test stops its peers.
    adjust_options = [](q72::ServiceOptions& o) { o.cache_clock = [] { return 1000.0; }; };
    // ads.q72-test.example is blocked through the user's own list, so the blocking tests have a
    // name that they control.
    svc_ = make_service(q72::Platform::Linux,
                        R"({"schema_version": 4, "dns_profile": "CLOUDFLARE_QUAD9_FAILOVER",
                            "blacklist": ["ads.q72-test.example"]})");
    loop_ = std::thread([this] {
      // Without the guard, run() would return as soon as the loop had nothing to do, and a later
      // ask() would wait for ever.
      auto work = asio::make_work_guard(owners(*svc_).engine_loop().context());
      owners(*svc_).engine_loop().context().run();
    });
  }

  // The loop thread is joined before the service goes, since that thread runs on a context the
  // service owns.
  void TearDown() override {
    stop_loop();
    svc_.reset();
  }

  // Before anything that lives on the loop is destroyed.
  void stop_loop() {
    // Makes a second call harmless: a test may stop the loop itself and TearDown() calls this
    // again.
    if (!loop_.joinable()) return;
    owners(*svc_).resolver().doh_client().close_all();
    // stop() makes run() return despite the work guard; after the join no handler runs any more.
    owners(*svc_).engine_loop().context().stop();
    loop_.join();
  }

  // Runs the resolver on the loop thread and blocks the test thread until it has a result. Called
  // from the loop thread it would wait for itself. An empty result means that the client gets no
  // reply.
  std::optional<std::string> ask(const std::string& query, bool is_tcp = false) {
    return asio::co_spawn(owners(*svc_).engine_loop().context(), owners(*svc_).resolver().resolve(query, is_tcp), asio::use_future).get();
  }
  // Type 1 is A; the tests pass 28 for AAAA.
  std::optional<std::string> ask(uint16_t id, const std::string& name, bool is_tcp = false, unsigned qtype = 1) {
    return ask(make_query(id, name, qtype), is_tcp);
  }
  std::uint64_t doh_queries() { return doh_->doh_stats().post_queries; }
  void stop_every_upstream() {
    doh_->stop();
    plain_->stop();
    link_->stop();
  }

  std::unique_ptr<DnsdistPeer> doh_;
  std::unique_ptr<PlainDnsPeer> plain_, link_;
  std::unique_ptr<q72::Q72AdBlockService> svc_;
  // Must be joined before the fixture is destroyed, because destroying a joinable std::thread ends
  // the program.
  std::thread loop_;
};

TEST_F(QueryPipelineTest, AllowedNameIsAnsweredOverDohAndRecorded) {
  // Starts from zero, so a value above zero afterwards can only come from this query.
  owners(*svc_).resolver().set_last_latency_ms(0.0);
  const auto answer = ask(0x1234, "WWW.q72-test.example");
  ASSERT_TRUE(answer);
  EXPECT_EQ(q72::dns_message_id(*answer), 0x1234);
  EXPECT_EQ(addresses_of(answer), std::set<std::string>{DOH_ANSWER});
  EXPECT_EQ(doh_queries(), 1u);
  EXPECT_GT(owners(*svc_).resolver().last_latency_ms(), 0.0);

  const auto logs = svc_->logs_snapshot();
  ASSERT_EQ(logs.size(), 1u);
  // Asked as WWW, logged in lower case.
  EXPECT_EQ(logs[0].domain, "www.q72-test.example");
  EXPECT_FALSE(logs[0].is_blocked);
  EXPECT_EQ(logs[0].protocol, "DNS/DoH");
  EXPECT_EQ(logs[0].app_name, "Sistem DNS");
  EXPECT_EQ(logs[0].reason, owners(*svc_).filter_engine().check_domain("www.q72-test.example").second);
}

TEST_F(QueryPipelineTest, WithDohDownPlainUdpThenTcpAnswer) {
  // With DoH gone, the answers below have to come from the plain servers, whose addresses differ
  // from DOH_ANSWER.
  doh_->stop();
  // UDP client: plain UDP answers.
  EXPECT_EQ(addresses_of(ask(1, "www.q72-test.example")), std::set<std::string>{"192.0.2.10"});
  // dnsmasq cuts the 40-record answer over UDP (TC); the whole one comes over TCP.
  std::set<std::string> many;
  for (int i = 0; i < MANY_RECORDS; ++i) many.insert(many_address(i));
  const auto whole = ask(2, "many.q72-test.example");
  ASSERT_TRUE(whole);
  // The client must not see the TC reply that the UDP attempt received; a set with all 40
  // addresses confirms that the TCP answer replaced it.
  EXPECT_FALSE(q72::dns_is_truncated(*whole));
  EXPECT_EQ(addresses_of(whole), many);
  // TCP client: plain TCP first.
  EXPECT_EQ(addresses_of(ask(3, "cached.q72-test.example", true)), std::set<std::string>{"192.0.2.11"});
}

TEST_F(QueryPipelineTest, CachedAnswerIsServedWithTheNewIdAfterEveryUpstreamStops) {
  const auto queries_before = owners(*svc_).stats().total_queries();
  const auto first = ask(0x0101, "www.q72-test.example");
  ASSERT_TRUE(first);
  stop_every_upstream();
  // No measurement can give a negative latency, so the value still being -1.0 proves that nothing
  // was written.
  owners(*svc_).resolver().set_last_latency_ms(-1.0);
  // Other ID, other letter case, an EDNS record: the same question.
  const auto again = ask(make_query(0x0202, "Www.Q72-Test.Example", 1) + hex("00 00 29 04 D0 00 00 00 00 00 00"));
  ASSERT_TRUE(again);
  EXPECT_EQ(q72::dns_message_id(*again), 0x0202);
  // The query without its EDNS record. Its length is also the offset where the question ends in
  // the answers compared below.
  const std::string asked = make_query(0x0202, "Www.Q72-Test.Example", 1);
  // Bytes 2 to 11 are the flags and the four counts; only the ID before them may change.
  EXPECT_EQ(again->substr(2, 10), first->substr(2, 10));
  EXPECT_EQ(again->substr(12, asked.size() - 12), asked.substr(12)) << "the question as this client asked it";
  // The records match to the byte, TTLs included, because the fixture's cache clock stands still.
  EXPECT_EQ(again->substr(asked.size()), first->substr(asked.size()));
  EXPECT_EQ(owners(*svc_).resolver().last_latency_ms(), -1.0) << "a cache hit is no upstream latency";
  // The same name with another type was never asked: nothing to serve.
  EXPECT_FALSE(ask(0x0303, "www.q72-test.example", false, 28));
  EXPECT_EQ(owners(*svc_).resolver().last_latency_ms(), -1.0);
  // The three are the first query, the cache hit and the AAAA query that got no answer.
  EXPECT_EQ(owners(*svc_).stats().total_queries(), queries_before + 3) << "every allowed query is counted, answered or not";
}

TEST_F(QueryPipelineTest, NxdomainWithAnSoaIsCachedServfailIsNot) {
  // All three names are asked while the upstreams run. After they stop, a name is answered only if
  // its first reply was stored.
  const auto nx = ask(1, "nx.q72-test.example");
  const auto sf = ask(2, "sf.q72-test.example");
  const auto nosoa = ask(5, "nosoa.q72-test.example");
  ASSERT_TRUE(nx);
  ASSERT_TRUE(sf);
  ASSERT_TRUE(nosoa);
  // Response code 3 is NXDOMAIN and 2 is SERVFAIL.
  EXPECT_EQ(q72::dns_rcode(*nx), 3);
  EXPECT_EQ(q72::dns_rcode(*sf), 2) << "SERVFAIL is passed on to the client";
  EXPECT_EQ(q72::dns_rcode(*nosoa), 3) << "a negative answer without an SOA is passed on";
  stop_every_upstream();
  const auto nx_again = ask(3, "nx.q72-test.example");
  ASSERT_TRUE(nx_again);
  EXPECT_EQ(q72::dns_rcode(*nx_again), 3);
  EXPECT_FALSE(ask(4, "sf.q72-test.example"));
  EXPECT_FALSE(ask(6, "nosoa.q72-test.example")) << "nothing says how long it stays true";
}

TEST_F(QueryPipelineTest, DohReplyThatIsNoAnswerFallsBackToPlainDns) {
  const LeafCert cert = make_leaf_cert(ca_, dir_->path(), {"1.1.1.1"}, {}, "script-1111");
  doh_->stop();
  struct Case {
    const char* script;
    bool is_tcp;
  } cases[] = {{"not_dns", false}, {"wrong_question", false}, {"not_dns", true}, {"wrong_question", true}};
  uint16_t id = 0x7000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.is_tcp ? " over TCP" : " over UDP"));
    // Each case asks for the same name, so without the flush the previous case's answer would be
    // served and the scripted server left unasked.
    svc_->flush_dns_cache();
    doh::ScriptServer server("1.1.1.1", c.script, cert);
    // The ID goes up before use (0x7001 for the first case), so an answer carrying an older ID is
    // noticed.
    const auto answer = ask(++id, "www.q72-test.example", c.is_tcp);
    ASSERT_TRUE(answer);
    EXPECT_EQ(q72::dns_message_id(*answer), id);
    EXPECT_EQ(addresses_of(answer), std::set<std::string>{"192.0.2.10"}) << "the plain resolver's answer";
    EXPECT_GE(server.accepted(), 1) << "the DoH resolver was never asked";
    // Drops the connection to this case's server, which is destroyed at the end of the round, so
    // the next case has to connect to its own.
    owners(*svc_).resolver().doh_client().close_all();
  }
}

TEST_F(QueryPipelineTest, LocalNameGoesToTheLinksServerFirst) {
  EXPECT_EQ(addresses_of(ask(1, "printer.lan")), std::set<std::string>{"192.168.77.50"});
  // Without this the TCP query would be answered from the cache and say nothing about the link's
  // server.
  svc_->flush_dns_cache();
  EXPECT_EQ(addresses_of(ask(2, "printer.lan", true)), std::set<std::string>{"192.168.77.50"});
  EXPECT_EQ(doh_queries(), 0u);
  // Public names never go to the link's server while DoH answers.
  EXPECT_EQ(addresses_of(ask(3, "www.q72-test.example")), std::set<std::string>{DOH_ANSWER});
  // Without an answer from the link, a local name falls back to DoH.
  link_->stop();
  // A local name that was not asked before, as printer.lan may still be cached.
  EXPECT_EQ(addresses_of(ask(4, "nas.home.arpa")), std::set<std::string>{DOH_ANSWER});
}

TEST_F(QueryPipelineTest, ForgedLinkRepliesNeverReachTheClientOrTheCache) {
  // Frees port 53 on the link's address for the forging server.
  link_->stop();
  const std::string real_query = make_query(0x4444, "forge.lan", 1);
  ScriptedDnsServer forger(
      LINK_DNS,
      [](const std::string& q, int) {
        std::string wrong_id = a_reply_to(q, 6, 6, 6, 6);
        // Flips the lowest bit of the ID, so 0x4444 becomes 0x4445 while name and type stay right.
        wrong_id[1] = static_cast<char>(wrong_id[1] ^ 1);
        std::string wrong_name = make_query(0, "other.lan", 1);
        // Copies the real ID into the other name's query, which leaves the name as the only thing
        // wrong with that reply.
        wrong_name.replace(0, 2, q.substr(0, 2));
        // Both forgeries leave at once and the real reply 5 ms later, so a resolver that takes the
        // first datagram returns a 6.6.6.x address.
        return std::vector<ScriptedReply>{
            {0ms, wrong_id}, {0ms, a_reply_to(wrong_name, 6, 6, 6, 7)}, {5ms, a_reply_to(q, 192, 168, 77, 60)}};
      },
      nullptr);
  EXPECT_EQ(addresses_of(ask(real_query)), std::set<std::string>{"192.168.77.60"});
  // Asked with a new ID. A forged address stored by the first query would come out here.
  EXPECT_EQ(addresses_of(ask(0x5555, "forge.lan")), std::set<std::string>{"192.168.77.60"});
  EXPECT_EQ(forger.udp_queries(), 1) << "the second answer came from the cache";
}

TEST_F(QueryPipelineTest, BlockedNameGetsTheSyntheticAnswerAndItsReason) {
  // The reason is taken from the filter itself, so the log entry can be compared without fixing
  // its wording here.
  const auto [blocked, reason] = owners(*svc_).filter_engine().check_domain("ads.q72-test.example");
  ASSERT_TRUE(blocked) << "the user's block list must block the test name";
  const std::string query = make_query(0x6666, "ads.q72-test.example", 1);
  const auto answer = ask(query);
  ASSERT_TRUE(answer);
  // Compared byte for byte with the builder's output for the same query; no upstream takes part,
  // as the DoH count below confirms.
  EXPECT_EQ(*answer, *q72::build_blocked_dns_response(query));
  EXPECT_EQ(doh_queries(), 0u);
  const auto logs = svc_->logs_snapshot();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].is_blocked);
  EXPECT_EQ(logs[0].protocol, "DNS Filtre");
  EXPECT_EQ(logs[0].reason, reason);
  EXPECT_EQ(owners(*svc_).stats().blocked_queries(), 1);
}

TEST_F(QueryPipelineTest, TheLogShowsTheNameThatWasAskedWithItsLettersOutsideAscii) {
  // The first literal is split because a hex escape takes every hex digit that follows: \xA7
  // directly before erez would swallow the e. One name lies under the blocked ads name, the other
  // under the allowed www name.
  for (const std::string name : {"\xC3\xA7" "erez.ads.q72-test.example", "\xC3\xA7\xC4\x9F.www.q72-test.example"}) {
    SCOPED_TRACE(name);
    ask(make_query(0x4242, name, 1));
    const auto logs = svc_->logs_snapshot();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0].domain, name);
  }
  // The newest entry comes first, as the loop has just checked at index 0, so index 1 is the name
  // under ads.
  EXPECT_TRUE(svc_->logs_snapshot()[1].is_blocked) << "the filter still decides on the name without them";
}

TEST_F(QueryPipelineTest, PausedBlockedNameIsResolvedUpstream) {
  ASSERT_TRUE(svc_->pause_protection(5).ok);
  // The same name that the filter blocks otherwise; the DoH address shows that it went upstream
  // instead of getting the synthetic reply.
  EXPECT_EQ(addresses_of(ask(1, "ads.q72-test.example")), std::set<std::string>{DOH_ANSWER});
  const auto logs = svc_->logs_snapshot();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0].domain, "ads.q72-test.example");
  EXPECT_FALSE(logs[0].is_blocked);
  EXPECT_EQ(logs[0].protocol, "DNS/DoH");
  EXPECT_EQ(logs[0].reason, "Torvel Duraklatıldı / Kapalı");
}

TEST_F(QueryPipelineTest, HealthNameAndUnusableQueriesLeaveNoTrace) {
  ASSERT_TRUE(svc_->pause_protection(5).ok);
  const auto before = owners(*svc_).stats().total_queries();
  const std::string health = make_query(0x1234, "_health.q72.internal", 1);
  // The health name gets its own reply even while protection is paused.
  EXPECT_EQ(ask(health), q72::build_health_dns_response(health));
  EXPECT_FALSE(ask(std::string(12, '\0'))) << "a bare header";
  // The name is the pointer C0 0C, which refers to offset 12, its own position, so following it
  // would not end.
  EXPECT_FALSE(ask(hex("00 01 01 00 00 01 00 00 00 00 00 00 C0 0C 00 01 00 01"))) << "a pointer for a name";
  EXPECT_EQ(owners(*svc_).stats().total_queries(), before);
  EXPECT_TRUE(svc_->logs_snapshot().empty());
  EXPECT_EQ(owners(*svc_).resolver().cache().size(), 0u);
  EXPECT_EQ(doh_queries(), 0u);
}

TEST_F(QueryPipelineTest, NoUpstreamAnswersNothingCachedLatencyKept) {
  stop_every_upstream();
  // An arbitrary value that has to survive both failed queries, one for each client transport.
  owners(*svc_).resolver().set_last_latency_ms(7.5);
  EXPECT_FALSE(ask(1, "www.q72-test.example"));
  EXPECT_FALSE(ask(2, "www.q72-test.example", true));
  EXPECT_EQ(owners(*svc_).resolver().cache().size(), 0u);
  EXPECT_EQ(owners(*svc_).resolver().last_latency_ms(), 7.5);
}

TEST_F(QueryPipelineTest, StubResolversGetOversizedAnswersOverTcp) {
  add_lo_address("10.99.0.1");  // getaddrinfo asks nothing without a non-loopback address
  // The listener runs on the service's loop and hands each query to the resolver with its
  // transport, so real clients see the truncation and the TCP retry.
  TestDnsListener listener(owners(*svc_).engine_loop().context(), "127.0.0.1", 53, [this](std::string q, bool is_tcp) {
    return owners(*svc_).resolver().resolve(std::move(q), is_tcp);
  });
  TempDir dir;
  write_file(dir / "resolv.conf", "nameserver 127.0.0.1\noptions attempts:1 timeout:3\n");
  bind_file(dir / "resolv.conf", "/etc/resolv.conf");
  std::string out;
  const int rc = run({"getent", "ahostsv4", "big.q72-test.example"}, &out, 20);
  // Undone before the checks, and before kdig runs, which is given its server explicitly.
  unbind_file("/etc/resolv.conf");
  EXPECT_EQ(rc, 0) << out;
  for (int i = 0; i < BIG_RECORDS; ++i) EXPECT_NE(out.find(big_address(i) + " "), std::string::npos) << big_address(i);
  EXPECT_GE(listener.tcp_queries(), 1) << "glibc did not come back over TCP";

  const int tcp_before = listener.tcp_queries();
  out = run_ok({"kdig", "@127.0.0.1", "+retry=0", "+time=3", "big.q72-test.example", "A"}, 20);
  for (int i = 0; i < BIG_RECORDS; ++i) EXPECT_NE(out.find(big_address(i) + "\n"), std::string::npos) << big_address(i);
  EXPECT_GT(listener.tcp_queries(), tcp_before) << "kdig did not come back over TCP:\n" << out;
  // The listener is a local object on the loop's context, so the loop has to stop before this
  // function returns; TearDown() would be too late.
  stop_loop();
}

}  // namespace
}  // namespace q72test
