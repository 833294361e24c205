// The whole road of a system DNS query with protection on, as root in one
// namespace: a stub client asks 127.0.0.53, the real helper's guard redirects
// it to the engine's listener, the filter blocks or forwards it, and dnsdist
// plays the profile's DoH resolvers on their own addresses. Once by the
// service in this process (so the query log can be read and protection
// switched off), once by the headless program with its default helper
// command, seen only from outside.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "common/process.h"
#include "engine/dns/query_pipeline.h"
#include "engine/sysnet/dns_guard.h"
#include "tests/support/service_fixture.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/headless_process.h"
#include "tests/support/peers.h"
#include "tests/support/service_owners.h"
#include "tests/support/trusted_ca_suite.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string BLOCKED_NAME = "doubleclick.net";  // one of the filter's built-in names
const std::string ALLOWED_NAME = "example.org";
const std::string UPSTREAM_ANSWER = "93.184.216.34";  // what dnsdist answers every name with
const std::string CONFIG = R"({"schema_version": 4, "enabled": true, "dns_profile": "CLOUDFLARE_FAMILY"})";

const std::vector<std::string> REDIRECT = {
    "-P OUTPUT ACCEPT",
    "-A OUTPUT -d 127.0.0.53/32 -p tcp -m tcp --dport 53 -j DNAT --to-destination 127.0.0.1:5354",
    "-A OUTPUT -d 127.0.0.53/32 -p udp -m udp --dport 53 -j DNAT --to-destination 127.0.0.1:5354",
};
const std::vector<std::string> NO_RULES = {"-P OUTPUT ACCEPT"};

std::vector<std::string> nat_output() { return iptables_rules("nat", "OUTPUT"); }

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What a stub client of the system resolver gets: the answer lines of
// `kdig @127.0.0.53`, or "" when nothing answered.
std::string ask_system_dns(const std::string& name, const std::string& type, bool tcp) {
  std::vector<std::string> argv = {"kdig", "@127.0.0.53", name, type, "+short", "+time=2", "+retry=0"};
  argv.push_back(tcp ? "+tcp" : "+notcp");
  std::string out;
  if (run(argv, &out, 10) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

nlohmann::json status_endpoint() {
  return nlohmann::json::parse(run_ok({"curl", "-s", "--max-time", "2", "http://127.0.0.1:8554/status"}));
}

// The same questions for both ways of running the engine: the blocked name
// gets the synthetic answer for either type and transport, the allowed one
// the upstream's.
void expect_filtered_answers() {
  struct Case {
    const std::string& name;
    const char* type;
    bool tcp;
    std::string answer;
  } cases[] = {
      {BLOCKED_NAME, "A", false, "0.0.0.0"},
      {BLOCKED_NAME, "AAAA", true, "::"},
      {ALLOWED_NAME, "A", false, UPSTREAM_ANSWER},
      {ALLOWED_NAME, "A", true, UPSTREAM_ANSWER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.type + (c.tcp ? " over TCP" : " over UDP"));
    EXPECT_EQ(ask_system_dns(c.name, c.type, c.tcp), c.answer);
  }
}

// The engine, and the headless one it starts, trust the peer.
class ProtectionEndToEnd : public TrustedCaSuite<ServiceFixture> {
 protected:
  void SetUp() override {
    ::unsetenv("PKEXEC_UID");
    ASSERT_EQ(::geteuid(), 0u);
    ASSERT_TRUE(is_private_layer("/etc"));
    // The guard only redirects a system that asks the local stub.
    write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");
    run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
    DnsdistOptions o;
    const q72::DnsProfile& profile = q72::select_dns_profile("CLOUDFLARE_FAMILY");
    o.listen_ips = profile.doh_ips;
    o.spoof = {UPSTREAM_ANSWER};
    doh_.emplace(ca_, o);
  }

  std::optional<DnsdistPeer> doh_;
};

TEST_F(ProtectionEndToEnd, SystemQueriesAreFilteredLoggedAndLeftAloneOnceProtectionIsOff) {
  root_helper_cmd = helper_argv({});
  auto svc = make_service(q72::Platform::Linux, CONFIG);
  svc->start_background_servers();
  ASSERT_TRUE(svc->wait_for_servers(5s));

  // The start-up thread brings the guard up on its own.
  const auto guard_started = [&] {
    const auto logs = svc->command_logs_snapshot();
    return std::find_if(logs.begin(), logs.end(), [](const auto& r) {
             return r.action_name == q72::DNS_GUARD_START_LABEL;
           }) != logs.end();
  };
  ASSERT_TRUE(wait_until(guard_started, 10s));
  const auto start = svc->command_logs_snapshot().front();
  EXPECT_EQ(start.action_name, q72::DNS_GUARD_START_LABEL);
  EXPECT_EQ(start.returncode, 0) << start.stderr_text;
  EXPECT_EQ(start.stdout_text, q72::DNS_GUARD_READY_TEXT);
  EXPECT_TRUE(owners(*svc).protection().is_running());
  EXPECT_EQ(nat_output(), REDIRECT);

  expect_filtered_answers();
  // Both allowed questions went out over DoH, not the plain fall-back.
  EXPECT_GE(doh_->doh_stats().valid_responses, 1u);

  const auto logs = svc->logs_snapshot();
  const auto logged = [&](const std::string& name) {
    return std::count_if(logs.begin(), logs.end(), [&](const auto& e) { return e.domain == name; });
  };
  EXPECT_GE(logged(BLOCKED_NAME), 1);
  EXPECT_GE(logged(ALLOWED_NAME), 1);
  for (const auto& e : logs) {
    SCOPED_TRACE(e.domain);
    EXPECT_EQ(e.is_blocked, e.domain == BLOCKED_NAME);
    EXPECT_EQ(e.protocol, e.is_blocked ? q72::BLOCKED_PROTOCOL : q72::FORWARDED_PROTOCOL);
    EXPECT_EQ(e.app_name, q72::SYSTEM_DNS_APP);
  }
  EXPECT_EQ(owners(*svc).stats().total_queries(), 4);
  EXPECT_EQ(owners(*svc).stats().blocked_queries(), 2);
  const auto status = status_endpoint();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["total"], 4);
  EXPECT_EQ(status["blocked"], 2);

  EXPECT_TRUE(svc->set_enabled(false).ok);
  EXPECT_FALSE(owners(*svc).protection().is_running());
  EXPECT_EQ(nat_output(), NO_RULES);
  // Nothing listens on the stub's address itself: with the redirect gone
  // the engine is out of the system's road.
  EXPECT_EQ(ask_system_dns(ALLOWED_NAME, "A", false), "");
  EXPECT_EQ(owners(*svc).stats().total_queries(), 4);
  svc->cleanup();
  EXPECT_EQ(nat_output(), NO_RULES);
}

using Headless = q72test::HeadlessEngine;

TEST_F(ProtectionEndToEnd, HeadlessEngineStartsWithProtectionOnAndRemovesTheRedirectWhenStopped) {
  fs::create_directories(config_dir());
  write_file(config_dir() / "config.json", CONFIG);
  Headless engine(config_dir());
  ASSERT_TRUE(engine.wait_for_output("q72_headless: servers up", 10s)) << engine.output();
  ASSERT_TRUE(wait_until([] { return nat_output() == REDIRECT; }, 10s)) << engine.output();
  EXPECT_EQ(status_endpoint()["running"], true);

  expect_filtered_answers();
  const auto status = status_endpoint();
  EXPECT_EQ(status["total"], 4);
  EXPECT_EQ(status["blocked"], 2);

  EXPECT_EQ(engine.terminate(), 0) << engine.output();
  EXPECT_EQ(nat_output(), NO_RULES);
  // The counters went to the settings with the exit clean-up.
  EXPECT_EQ(saved_config()["total_queries"], 4);
  EXPECT_EQ(saved_config()["blocked_queries"], 2);
}

}  // namespace
}  // namespace q72test
