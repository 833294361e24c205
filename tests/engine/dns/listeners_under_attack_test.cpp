// The headless engine's listeners while another local user (nobody) loads
// them with work that never ends well: a churn of new TCP connections, each
// with a query whose upstream never answers, and a UDP flood of such
// queries. Legitimate clients must still be answered. The DoH resolvers of
// the default profile are dnsdist in the test's namespace, in front of a
// server that never answers names under slow.test and answers every other
// name at once.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/process.h"
#include "tests/engine/dns/scripted_dns_server.h"
#include "tests/support/dns_probe.h"
#include "tests/support/headless_process.h"
#include "tests/support/other_user.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string SLOW_SUFFIX = "slow.test";
const std::string BLOCKED_NAME = "ad1.doubleclick.net";

// The status endpoint's reply, or nothing when none came within `limit`.
std::optional<nlohmann::json> status_reply(const std::string& limit) {
  std::string out;
  if (run({"curl", "-s", "--noproxy", "*", "--max-time", limit, "http://127.0.0.1:8554/status"}, &out, 10) != 0) {
    return std::nullopt;
  }
  auto status = nlohmann::json::parse(out, nullptr, false);
  if (status.is_discarded() || !status.contains("total")) return std::nullopt;
  return status;
}

long long queries_counted() {
  const auto status = status_reply("3");
  return status ? (*status)["total"].get<long long>() : -1;
}

// One lookup the way a stub resolver makes it: a single try of one second.
std::string kdig_once(const std::string& name, const char* transport) {
  std::string out;
  run({"kdig", "@127.0.0.1", "-p", "5354", transport, "+short", "+time=1", "+retry=0", name, "A"}, &out, 10);
  return out;
}

// TCP connections this namespace's listeners have accepted so far (the
// kernel's own count, whatever became of them since).
long long connections_accepted() {
  std::istringstream snmp(read_file("/proc/net/snmp"));
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Tcp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
      if (name == "PassiveOpens") return std::stoll(value);
    }
  }
  return -1;
}

// What an attacker prints is kept.
q72::SpawnOptions printing() {
  q72::SpawnOptions o;
  o.capture_stderr = false;
  return o;
}

// Waits for the attacker to end on its own and returns what it printed.
std::string finish(q72::ChildProcess& attacker, std::chrono::milliseconds limit) {
  if (!attacker.wait_for(limit)) attacker.kill(SIGKILL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(attacker.stdout_fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Once an attack is over, what it left behind drains within seconds and a
// fresh miss is answered again.
bool fresh_misses_answered_again() {
  int n = 0;
  const auto answered = [&] {
    return kdig_once("after" + std::to_string(++n) + ".legit.example", "+notcp") == "93.184.216.34\n";
  };
  return eventually(answered, 15s);
}

class ListenersUnderAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u);
    ASSERT_TRUE(is_private_layer("/etc"));
    // The guard runs, as on a desktop whose stub resolver is 127.0.0.53.
    write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");
    run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
    // Readable for nobody, who reads the flood's names from here.
    fs::permissions(work_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    ca_ = make_test_ca(work_.path() / "ca");
    set_ssl_cert_file(ca_);
    backend_ = std::make_unique<ScriptedDnsServer>(
        "127.0.0.1",
        [](const std::string& query, int) -> std::vector<ScriptedReply> {
          if (parse_dns_reply(query).question.ends_with("." + SLOW_SUFFIX)) return {};
          return {{0ms, a_reply_to(query, 93, 184, 216, 34)}};
        },
        nullptr, 5301);
    DnsdistOptions upstream;
    upstream.listen_ips = {"1.1.1.3", "1.0.0.3"};  // the default profile's resolvers
    upstream.upstream = "127.0.0.1:5301";
    upstream.extra_lua = "setUDPTimeout(30)";
    doh_ = std::make_unique<DnsdistPeer>(ca_, upstream);

    fs::create_directories(work_.path() / "engine");
    write_file(work_.path() / "engine" / "config.json", R"({"schema_version": 4, "enabled": true})");
    engine_ = std::make_unique<HeadlessEngine>(work_.path() / "engine");
    ASSERT_TRUE(engine_->wait_for_output("q72_headless: servers up", 10s)) << engine_->output();
    // Protection on: the blocked name is answered by the engine itself.
    ASSERT_TRUE(eventually([] { return kdig_once(BLOCKED_NAME, "+tcp") == "0.0.0.0\n"; }, 15s))
        << engine_->output();
  }

  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(engine_->terminate(), 0) << engine_->output();
    }
  }

  TempDir work_;
  TestCa ca_;
  std::unique_ptr<ScriptedDnsServer> backend_;
  std::unique_ptr<DnsdistPeer> doh_;
  std::unique_ptr<HeadlessEngine> engine_;
};

// 2,000 new connections a second, each with one query for a name whose
// upstream never answers, dropped at once: far below what fills the
// kernel's tables. The accept path must keep up, so a client with a one
// second limit still gets in, on the DNS port and on the status port alike.
TEST_F(ListenersUnderAttack, AConnectionChurnLeavesTcpClientsAnswered) {
  struct Case {
    const char* what;
    unsigned port;
    std::function<bool()> probe;
  } cases[] = {
      {"DNS over TCP", 5354, [] { return kdig_once(BLOCKED_NAME, "+tcp") == "0.0.0.0\n"; }},
      {"status endpoint", 8554, [] { return status_reply("1").has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long long before = connections_accepted();
    auto churn = start_as_nobody(
        {test_program("tcp_churn").string(), "127.0.0.1", std::to_string(c.port), "16", "2000", "40", SLOW_SUFFIX},
        printing());
    ASSERT_TRUE(eventually([&] { return connections_accepted() > before + 200; }, 10s)) << "the churn did not start";
    int answered = 0;
    for (int i = 0; i < 30; ++i) {
      const auto next = Clock::now() + 1s;
      if (c.probe()) ++answered;
      std::this_thread::sleep_until(next);
    }
    const std::string churned = finish(churn, 30s);
    EXPECT_GE(answered, 20) << "of 30; the churn: " << churned;
  }
  // The churn neither switched protection off nor left the upstream
  // blocked.
  EXPECT_EQ(kdig_once(BLOCKED_NAME, "+tcp"), "0.0.0.0\n");
  const auto status = status_reply("3");
  ASSERT_TRUE(status);
  EXPECT_TRUE((*status)["running"].get<bool>());
  EXPECT_TRUE(fresh_misses_answered_again());
}

// 2,000 queries a second from 500 source ports for names whose upstream
// never answers: a legitimate client's fresh misses, which the upstream
// answers at once, must still be answered within one second.
TEST_F(ListenersUnderAttack, AFloodOfSlowMissesLeavesFreshMissesAnswered) {
  std::string names;
  for (int i = 0; i < 100000; ++i) names += "q" + std::to_string(i) + "." + SLOW_SUFFIX + " A\n";
  write_file(work_.path() / "slow.txt", names);
  const long long counted = queries_counted();
  // One second per query, as many outstanding as the rate needs.
  auto flood = start_as_nobody({"dnsperf", "-s", "127.0.0.1", "-p", "5354", "-d",
                                (work_.path() / "slow.txt").string(), "-c", "500", "-Q", "2000", "-q", "20000",
                                "-t", "1", "-l", "35", "-O", "suppress=timeout,congestion"},
                               printing());
  ASSERT_TRUE(eventually([&] { return queries_counted() > counted + 2000; }, 10s)) << "the flood did not start";
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    const auto next = Clock::now() + 1s;
    if (kdig_once("fresh" + std::to_string(i) + ".legit.example", "+notcp") == "93.184.216.34\n") ++answered;
    std::this_thread::sleep_until(next);
  }
  const std::string flooded = finish(flood, 30s);
  EXPECT_GE(answered, 16) << "of 20; the flood: " << flooded;
  EXPECT_TRUE(fresh_misses_answered_again());
}

}  // namespace
}  // namespace q72test
