/*
 * Stores one answer in a service's DNS cache, flushes, and checks by entry count and by lookup
 * that it is gone, on Linux and then on Windows. The resolvectl calls are compared after both
 * runs, so the single expected call also shows that Windows adds none.
 */
#include "engine/dns/dns_message.h"
#include "tests/support/service_fixture.h"
#include "tests/engine/dns/dns_test_util.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using FlushDnsCacheTest = ServiceFixture;

TEST_F(FlushDnsCacheTest, EmptiesTheAnswerCacheOnEveryPlatform) {
  for (auto platform : {q72::Platform::Linux, q72::Platform::Windows}) {
    auto svc = make_service(platform);
    const std::string q = make_query(1, "cached.example", 1);
    owners(*svc).resolver().cache().store(q72::dns_question_key(q), response_to(q, 0x8180, {a_record(300)}), q72::dns_cache_clock_now());
    // Without this check a refused store would let the test pass with nothing to flush.
    ASSERT_EQ(owners(*svc).resolver().cache().size(), 1u);
    svc->flush_dns_cache();
    EXPECT_EQ(owners(*svc).resolver().cache().size(), 0u);
    EXPECT_FALSE(owners(*svc).resolver().cache().lookup(q72::dns_question_key(q), q, q72::dns_cache_clock_now()));
  }
  // On Linux the system's own cache is flushed too, through resolvectl.
  EXPECT_EQ(fakebin_calls("resolvectl"), (std::vector<std::vector<std::string>>{{"resolvectl", "flush-caches"}}));
}

}  // namespace
}  // namespace q72test
