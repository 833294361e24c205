// Real stub resolvers must take our truncation reply as a reason to ask
// again over TCP, and then get the whole answer.
#include <set>

#include <gtest/gtest.h>

#include "engine/dns/dns_message.h"
#include "engine/dns/query_pipeline.h"
#include "tests/engine/dns/scripted_dns_server.h"
#include "tests/engine/dns/test_dns_listener.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"

using namespace q72;
using namespace q72test;

namespace {

constexpr int RECORDS = 100;  // 100 A records: well over 1232 bytes

std::string address(int i) { return "10.7." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// NOERROR with RECORDS A records for an A question, no records otherwise.
std::string big_answer_for(const std::string& query) {
  std::string a = reply_to(query);
  if (parse_dns_question(query).qtype != 1) return a;
  a[6] = static_cast<char>(RECORDS >> 8);
  a[7] = static_cast<char>(RECORDS & 0xFF);
  for (int i = 0; i < RECORDS; ++i) {
    a += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
    a.push_back(10);
    a.push_back(7);
    a.push_back(static_cast<char>(i / 250));
    a.push_back(static_cast<char>(i % 250 + 1));
  }
  return a;
}

asio::awaitable<std::optional<std::string>> resolve_big(std::string query, bool is_tcp) {
  std::string answer = big_answer_for(query);
  co_return is_tcp ? answer : fit_udp_answer(query, std::move(answer));
}

void expect_all_addresses(const std::string& out) {
  std::set<std::string> missing;
  for (int i = 0; i < RECORDS; ++i) missing.insert(address(i));
  for (auto it = missing.begin(); it != missing.end();) {
    it = out.find(*it + " ") != std::string::npos || out.find(*it + "\n") != std::string::npos ||
                 out.find(*it + "\t") != std::string::npos
             ? missing.erase(it)
             : std::next(it);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " addresses missing; output:\n" << out;
}

}  // namespace

TEST(TruncationReply, RealStubResolversRetryOverTcp) {
  LoopThread loop;
  TestDnsListener listener(loop.io(), "127.0.0.1", 53, resolve_big);

  // glibc: getent with a resolv.conf naming our listener (port 53 is fixed
  // there). getaddrinfo asks nothing while the host has no IPv4 address
  // besides loopback, so give it one.
  add_lo_address("10.99.0.1");
  TempDir dir;
  write_file(dir / "resolv.conf", "nameserver 127.0.0.1\noptions attempts:1 timeout:2\n");
  bind_file(dir / "resolv.conf", "/etc/resolv.conf");
  std::string out;
  const int rc = run({"getent", "ahostsv4", "big.q72-test.example"}, &out, 20);
  unbind_file("/etc/resolv.conf");
  EXPECT_EQ(rc, 0) << out;
  expect_all_addresses(out);
  EXPECT_GE(listener.udp_queries(), 1);
  const int tcp_after_glibc = listener.tcp_queries();
  EXPECT_GE(tcp_after_glibc, 1) << "glibc did not retry over TCP";

  // kdig asks over UDP and falls back to TCP on TC by itself.
  out = run_ok({"kdig", "@127.0.0.1", "-p", "53", "+retry=0", "+time=3", "big.q72-test.example", "A"}, 20);
  expect_all_addresses(out);
  EXPECT_GT(listener.tcp_queries(), tcp_after_glibc) << "kdig did not retry over TCP:\n" << out;
  loop.stop();
}
