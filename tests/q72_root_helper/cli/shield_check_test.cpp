// The guard's two health checks, called directly against real sockets in the
// test's namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "common/unique_fd.h"
#include "q72_root_helper/cli/dns_guard.h"
#include "tests/q72_root_helper/stub_resolver.h"

namespace {

using q72::root_helper::shield_answers;
using q72::root_helper::shield_answers_over_tcp;
using q72::root_helper::ShieldHolder;
using q72::root_helper::tcp_shield_holder;
using q72::root_helper::udp_shield_holder;
using q72test::StubResolver;

TEST(ShieldHolder, OnlyRootOrThePkexecUserCounts) {
  struct Case {
    std::optional<uid_t> owner;  // none: nothing listens
    const char* pkexec_uid;      // nullptr: unset
    bool ours;
  };
  const Case cases[] = {
      {std::nullopt, nullptr, false}, {0u, nullptr, true},        {65534u, nullptr, false},
      {65534u, "65534", true},        {0u, "65534", true},        {65534u, "1000", false},
      {1000u, "1000", true},          {1000u, "1000x", false},    {1000u, "", false},
  };
  for (const auto& c : cases) {
    if (c.pkexec_uid) {
      ::setenv("PKEXEC_UID", c.pkexec_uid, 1);
    } else {
      ::unsetenv("PKEXEC_UID");
    }
    std::unique_ptr<StubResolver> resolver;
    if (c.owner) resolver = std::make_unique<StubResolver>(StubResolver::Mode::Answer, *c.owner);
    const ShieldHolder holder = c.ours ? ShieldHolder::Ours : ShieldHolder::NotOurs;
    EXPECT_EQ(udp_shield_holder(), holder)
        << "owner " << (c.owner ? std::to_string(*c.owner) : "none") << ", PKEXEC_UID "
        << (c.pkexec_uid ? c.pkexec_uid : "unset");
  }
  ::unsetenv("PKEXEC_UID");
}

// A socket of `owner` bound to ip:port; a TCP one listens.
q72::UniqueFd bound_socket(int type, const char* ip, int port, uid_t owner) {
  const int prev = ::setfsuid(owner);
  q72::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  ::setfsuid(static_cast<uid_t>(prev));
  // Earlier tests' connections to the port may linger in TIME_WAIT.
  const int one = 1;
  if (type == SOCK_STREAM) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << ip << ":" << port;
  if (type == SOCK_STREAM) {
    EXPECT_EQ(::listen(fd.get(), 8), 0);
  }
  return fd;
}

// The holder is the socket traffic to 127.0.0.1:5354 would reach, whatever
// else shares the port: a wildcard socket of another user counts as theirs,
// and other users' sockets on neighbouring addresses do not hide ours (they
// come before it in the kernel's table, which the lookup never walks).
TEST(ShieldHolder, IsTheSocketTrafficToTheAddressReaches) {
  ::unsetenv("PKEXEC_UID");
  struct Case {
    const char* what;
    const char* ip;  // of the socket of the owner below
    int port;
    uid_t owner;
    int neighbours;  // another user's sockets on 127.0.0.2 upwards, same port
    ShieldHolder holder;
  };
  const Case cases[] = {
      {"another user on every address", "0.0.0.0", 5354, 65534, 0, ShieldHolder::NotOurs},
      {"ours on every address", "0.0.0.0", 5354, 0, 0, ShieldHolder::Ours},
      {"ours on the next port", "127.0.0.1", 5355, 0, 0, ShieldHolder::NotOurs},
      {"ours behind another user's", "127.0.0.1", 5354, 0, 3000, ShieldHolder::Ours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<q72::UniqueFd> neighbours;
    for (int i = 0; i < c.neighbours; ++i) {
      const std::string ip = "127.0." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250);
      neighbours.push_back(bound_socket(SOCK_DGRAM, ip.c_str(), 5354, 65534));
    }
    const q72::UniqueFd udp = bound_socket(SOCK_DGRAM, c.ip, c.port, c.owner);
    const q72::UniqueFd tcp = bound_socket(SOCK_STREAM, c.ip, c.port, c.owner);
    EXPECT_EQ(udp_shield_holder(), c.holder);
    EXPECT_EQ(tcp_shield_holder(), c.holder);
  }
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
    EXPECT_EQ(tcp_shield_holder(), c.listening ? ShieldHolder::Ours : ShieldHolder::NotOurs);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(shield_answers_over_tcp(), c.answers);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3500));
    if (c.mode) {
      EXPECT_EQ(resolver->tcp_queries(), 1);
    }
  }
}

}  // namespace
