// The blocking host lookup against real DoH servers (dnsdist) on the three
// resolver addresses inside the sandbox, and the system resolver behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "engine/dns/doh_lookup.h"
#include "engine/service/service.h"
#include "tests/support/https_test_server.h"
#include "tests/support/service_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/service_owners.h"
#include "tests/support/trusted_ca_suite.h"

namespace q72test {
namespace {

class DohLookupSandbox : public TrustedCaSuite<ServiceFixture> {
 protected:
  // The base runs first because the second CA is stored under the suite's directory. The three
  // resolver addresses are put on the loopback interface so that test servers can listen on them.
  static void SetUpTestSuite() {
    TrustedCaSuite::SetUpTestSuite();
    stranger_ = make_test_ca(dir_->path() / "stranger", "Another Test CA");
    for (const char* ip : {"1.1.1.1", "9.9.9.9", "1.0.0.1"}) add_lo_address(ip);
  }

  // Each server gets a different address to answer with, so the result of a lookup tells which
  // resolver decided it.
  static DnsdistOptions answering(const std::string& ip, const std::string& address) {
    DnsdistOptions o;
    o.listen_ips = {ip};
    o.spoof = {address};
    return o;
  }

  // Signs certificates for a server that the client must turn away. It is static because it is
  // made once for the whole suite.
  static inline TestCa stranger_;
};

TEST_F(DohLookupSandbox, ResolversAreAskedInOrderUntilOneGivesAnAddress) {
  // 1.1.1.1 shows a certificate we do not trust, 9.9.9.9 refuses with 403
  // and a body: only 1.0.0.1 may decide.
  auto untrusted = answering("1.1.1.1", "10.1.1.1");
  untrusted.leaf = make_leaf_cert(stranger_, dir_->path(), {"1.1.1.1"}, {}, "untrusted");
  DnsdistPeer first(ca_, untrusted);
  auto forbidden = answering("9.9.9.9", "10.9.9.9");
  // The 403 comes with a body so that the status has to rule the reply out, not a body too short
  // to be a DNS message.
  forbidden.extra_lua = "addAction(AllRule(), HTTPStatusAction(403, 'forbidden, and a body long enough'))";
  DnsdistPeer second(ca_, forbidden);
  DnsdistPeer third(ca_, answering("1.0.0.1", "10.1.0.1"));
  // The resolvers are dialled directly, never through a proxy.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);

  // The service is made after the proxy variables are set, so they would be noticed whether they
  // were read now or during the lookup.
  auto svc = make_service();
  const std::string address = owners(*svc).resolver().resolve_hostname_doh_sync("api.example.test");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");

  EXPECT_EQ(address, "10.1.0.1");
  // The handshake has to fail before the request is written, so the name never reaches this
  // server.
  EXPECT_EQ(first.doh_stats().post_queries, 0u) << "a query went to a server we do not trust";
  EXPECT_EQ(second.doh_stats().post_queries, 1u);
  const DohStats s = third.doh_stats();
  EXPECT_EQ(s.post_queries, 1u);
  EXPECT_EQ(s.http1_queries, 1u);
  EXPECT_EQ(s.valid_responses, 1u);
}

TEST_F(DohLookupSandbox, AnswerWithoutAddressMovesOnAndTheFirstAddressEndsTheLookup) {
  auto nx = answering("1.1.1.1", "10.1.1.1");
  // NXDOMAIN is a proper DNS answer without an address. It must not end the lookup: the next
  // resolver is still asked.
  nx.extra_lua = "addAction(AllRule(), RCodeAction(DNSRCode.NXDOMAIN))";
  DnsdistPeer first(ca_, nx);
  DnsdistPeer second(ca_, answering("9.9.9.9", "10.9.9.9"));
  DnsdistPeer third(ca_, answering("1.0.0.1", "10.1.0.1"));

  auto svc = make_service();
  // The dots at both ends make empty labels, which the query leaves out.
  EXPECT_EQ(owners(*svc).resolver().resolve_hostname_doh_sync(".api.example.test."), "10.9.9.9");
  EXPECT_EQ(first.doh_stats().post_queries, 1u);
  // Connections are counted here, not queries: the third resolver must not even be dialled once
  // the second has given an address.
  EXPECT_EQ(third.doh_stats().connections, 0u);
}

TEST_F(DohLookupSandbox, WithoutResolversTheSystemResolverDecides) {
  // Nothing listens on the three addresses: each attempt is refused at once.
  TempDir etc;
  write_file(etc / "hosts", "127.0.0.1 localhost\n10.20.30.40 registration.example.test\n");
  // With this file over /etc/hosts the system resolver can answer the name without any network. It
  // has to be unbound again, or later tests would see it.
  bind_file(etc / "hosts", "/etc/hosts");

  auto svc = make_service();
  EXPECT_EQ(owners(*svc).resolver().resolve_hostname_doh_sync("registration.example.test"), "10.20.30.40");
  // Names under .invalid are reserved and never resolve, so the last source fails too and the
  // lookup throws instead of returning an empty address.
  EXPECT_THROW(owners(*svc).resolver().resolve_hostname_doh_sync("nowhere.invalid"), std::exception);
  unbind_file("/etc/hosts");
}

// 1.1.1.1 sends its answer's body four bytes a second: it never stalls, and the
// lookup moves on when its limit for the exchange has passed.
TEST_F(DohLookupSandbox, AResolverThatTricklesIsLeftAtTheLimit) {
  // This certificate comes from the trusted CA, so the handshake and the head succeed and the time
  // is lost in the body.
  const LeafCert leaf = make_leaf_cert(ca_, dir_->path(), {"1.1.1.1"}, {}, "trickling");
  HttpsTestServer trickling("1.1.1.1", 443, leaf);
  // 128 bytes at four a second take about 32 seconds. Since data keeps arriving, a limit on each
  // single read would not end this exchange; one on the whole exchange does.
  trickling.answer_all(trickled(http_answer(200, std::string(128, 'x')), 4, std::chrono::seconds(1)));
  TempDir etc;
  write_file(etc / "hosts", "127.0.0.1 localhost\n10.20.30.40 registration.example.test\n");
  bind_file(etc / "hosts", "/etc/hosts");

  auto svc = make_service();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string address = owners(*svc).resolver().resolve_hostname_doh_sync("registration.example.test");
  const auto took = std::chrono::steady_clock::now() - t0;
  unbind_file("/etc/hosts");
  EXPECT_EQ(address, "10.20.30.40");
  EXPECT_EQ(trickling.requests().size(), 1u);
  // The three seconds on top leave room for the two refused resolvers and the system lookup.
  EXPECT_LT(took, std::chrono::seconds(q72::DOH_LOOKUP_WAIT_S + 3));
}

TEST_F(DohLookupSandbox, UnencodableNameAsksNobody) {
  DnsdistPeer first(ca_, answering("1.1.1.1", "10.1.1.1"));
  auto svc = make_service();
  // The exception type tells the reason: a label of 300 bytes does not fit its length byte, and
  // the second name has a letter outside ASCII. Both fail before a resolver is dialled, as the
  // count below shows.
  EXPECT_THROW(owners(*svc).resolver().resolve_hostname_doh_sync(std::string(300, 'x') + ".test"), std::length_error);
  EXPECT_THROW(owners(*svc).resolver().resolve_hostname_doh_sync("çay.example.test"), std::invalid_argument);
  EXPECT_EQ(first.doh_connections(), 0u);
}

}  // namespace
}  // namespace q72test
