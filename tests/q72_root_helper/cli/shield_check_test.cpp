// The guard's two health checks, called directly against real sockets in the
// test's namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "q72_root_helper/cli/dns_guard.h"
#include "tests/q72_root_helper/stub_resolver.h"

namespace {

using q72::root_helper::shield_answers;
using q72::root_helper::shield_listening;
using q72::root_helper::shield_answers_over_tcp;
using q72::root_helper::shield_tcp_listening;
using q72test::StubResolver;

TEST(ShieldListening, OnlyRootOrThePkexecUserCounts) {
  struct Case {
    std::optional<uid_t> owner;  // none: nothing listens
    const char* pkexec_uid;      // nullptr: unset
    bool listening;
  };
  const Case cases[] = {
      {std::nullopt, nullptr, false}, {0u, nullptr, true},        {65534u, nullptr, false},
      {65534u, "65534", true},        {0u, "65534", true},        {65534u, "1000", false},
      {1000u, "1000", true},
  };
  for (const auto& c : cases) {
    if (c.pkexec_uid) {
      ::setenv("PKEXEC_UID", c.pkexec_uid, 1);
    } else {
      ::unsetenv("PKEXEC_UID");
    }
    std::unique_ptr<StubResolver> resolver;
    if (c.owner) resolver = std::make_unique<StubResolver>(StubResolver::Mode::Answer, *c.owner);
    EXPECT_EQ(shield_listening(), c.listening)
        << "owner " << (c.owner ? std::to_string(*c.owner) : "none") << ", PKEXEC_UID "
        << (c.pkexec_uid ? c.pkexec_uid : "unset");
  }
  ::unsetenv("PKEXEC_UID");
}

TEST(ShieldAnswers, NeedsTheQueryIdFromTheResolversOwnAddress) {
  struct Case {
    std::optional<StubResolver::Mode> mode;
    bool answers;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {StubResolver::Mode::Answer, true},
      {StubResolver::Mode::WrongId, false},
      // A correct reply from another port is not the resolver speaking.
      {StubResolver::Mode::AnswerFromElsewhere, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<StubResolver> resolver;
    if (c.mode) resolver = std::make_unique<StubResolver>(*c.mode);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(shield_answers(), c.answers) << "mode " << (c.mode ? static_cast<int>(*c.mode) : -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4500));
    if (c.mode) {
      EXPECT_EQ(resolver->udp_queries(), 1);
      EXPECT_EQ(resolver->last_udp_query().size(), 38u);
    }
  }
}

TEST(ShieldOverTcp, ListenerOfItsOwnerThatAnswersWithTheQueryId) {
  ::unsetenv("PKEXEC_UID");
  struct Case {
    const char* what;
    std::optional<StubResolver::Mode> mode;
    uid_t owner;
    bool listening;
    bool answers;
  };
  const Case cases[] = {
      {"nothing listens", std::nullopt, 0, false, false},
      {"answers", StubResolver::Mode::Answer, 0, true, true},
      {"busy on UDP, answers on TCP", StubResolver::Mode::BusyUdp, 0, true, true},
      {"wrong ID", StubResolver::Mode::WrongId, 0, true, false},
      {"reads but never answers", StubResolver::Mode::Hung, 0, true, false},
      {"another user's listener", StubResolver::Mode::Answer, 65534, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<StubResolver> resolver;
    if (c.mode) resolver = std::make_unique<StubResolver>(*c.mode, c.owner);
    EXPECT_EQ(shield_tcp_listening(), c.listening);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(shield_answers_over_tcp(), c.answers);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3500));
    if (c.mode) {
      EXPECT_EQ(resolver->tcp_queries(), 1);
    }
  }
}

}  // namespace
