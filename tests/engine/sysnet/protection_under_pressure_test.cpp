// Protection when things go against it, with the headless engine and the
// real guard in the test's namespace: a local UDP flood, another local user
// who holds every DNS-over-TCP place, a guard that ends under a running
// engine, and a second engine that finds the ports taken. Throughout, the
// redirect and what the status endpoint says must agree.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/process.h"
#include "tests/engine/dns/scripted_dns_server.h"
#include "tests/engine/sysnet/headless_protection.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/dns_probe.h"
#include "tests/support/headless_process.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto& REDIRECT = NAT_OUTPUT_REDIRECTED;
const auto& NO_RULES = NAT_OUTPUT_EMPTY;

using ProtectionUnderPressure = HeadlessProtectionTest;

// Six dnsperf runs at once overfill the listener's UDP queue, so most health
// queries of the guard are dropped with everything else that does not fit.
// The engine is busy, not gone: the redirect has to stay, and at no moment
// may the endpoint claim protection while the redirect is missing.
TEST_F(ProtectionUnderPressure, AUdpFloodNeitherDropsTheRedirectNorLeavesAFalseClaim) {
  auto engine = start_engine("engine");
  ASSERT_TRUE(eventually([] { return nat_output_rules() == REDIRECT; }, 15s)) << engine->output();

  // Names of the built-in block list: answered on the spot, as fast as the
  // engine can read them.
  TempDir work;
  std::string names;
  for (int i = 0; i < 500; ++i) names += "ad" + std::to_string(i) + ".doubleclick.net A\n";
  write_file(work.path() / "flood.txt", names);
  std::vector<q72::ChildProcess> flood;
  for (int i = 0; i < 6; ++i) {
    q72::SpawnOptions o;
    o.capture_stdout = false;
    o.capture_stderr = false;
    std::string error;
    // At most 25 s, at most 2,000 passes over the names, 20,000 queries
    // outstanding so the senders never wait for answers.
    auto p = q72::ChildProcess::spawn({"dnsperf", "-s", "127.0.0.1", "-p", "5354", "-d",
                                       (work.path() / "flood.txt").string(), "-l", "25", "-n", "2000", "-q",
                                       "20000", "-t", "1"},
                                      o, &error);
    ASSERT_TRUE(p) << error;
    flood.push_back(std::move(*p));
  }

  int mismatches = 0;
  const auto end = Clock::now() + 27s;
  while (Clock::now() < end) {
    const bool redirected = nat_output_rules() == REDIRECT;
    const std::optional<bool> running = claims_running();
    if (running && *running && !redirected) ++mismatches;
    std::this_thread::sleep_for(1s);
  }
  for (auto& p : flood) {
    if (!p.wait_for(10s)) p.kill(SIGKILL);
  }
  EXPECT_EQ(mismatches, 0) << "the endpoint claimed protection without the redirect";
  EXPECT_EQ(nat_output_rules(), REDIRECT) << engine->output();
  EXPECT_EQ(claims_running(), std::optional<bool>(true));

  EXPECT_EQ(engine->terminate(), 0) << engine->output();
  EXPECT_EQ(nat_output_rules(), NO_RULES);
}

// Another local user keeps every DNS-over-TCP place of the engine busy with
// queries its upstream never answers in time, and floods UDP with blocked
// names, for 30 s. Neither of the guard's probes may fail for it (the
// redirect stays), and a legitimate client over TCP is answered throughout.
TEST_F(ProtectionUnderPressure, AnotherUserHoldingTheTcpPlacesAndFloodingUdpLeavesProtectionOn) {
  TempDir work;
  fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const TestCa ca = make_test_ca(work.path() / "ca");
  set_ssl_cert_file(ca);
  // The default profile's DoH resolvers; names under slow.test reach a
  // server that never answers them, as a name whose servers are down does
  // at a public resolver. Every other name is answered at once.
  const q72test::ScriptedDnsServer backend(
      "127.0.0.1",
      [](const std::string& query, int) -> std::vector<ScriptedReply> {
        if (parse_dns_reply(query).question.ends_with(".slow.test")) return {};
        return {{std::chrono::milliseconds(0), a_reply_to(query, 93, 184, 216, 34)}};
      },
      {}, 5301);
  DnsdistOptions upstream;
  upstream.listen_ips = {"1.1.1.3", "1.0.0.3"};
  upstream.upstream = "127.0.0.1:5301";
  upstream.extra_lua = "setUDPTimeout(30)";
  const DnsdistPeer doh(ca, upstream);

  auto engine = start_engine("engine");
  ASSERT_TRUE(eventually([] { return nat_output_rules() == REDIRECT; }, 15s)) << engine->output();
  const auto ask_over_tcp = [](const std::string& name) {
    std::string out;
    run({"kdig", "@127.0.0.1", "-p", "5354", "+tcp", "+short", "+time=2", "+retry=0", name, "A"}, &out, 10);
    return out;
  };
  // From now on a cache hit, as most of what a desktop asks is.
  ASSERT_EQ(ask_over_tcp("www.legit.example"), "93.184.216.34\n");
  const pid_t guard = guard_processes(engine->pid()).at(0);

  std::string names;
  for (int i = 0; i < 500; ++i) names += "ad" + std::to_string(i) + ".doubleclick.net A\n";
  write_file(work.path() / "flood.txt", names);
  std::vector<q72::ChildProcess> attack;
  attack.push_back(start_as_nobody({test_program("tcp_slot_holder").string(),
                                    "127.0.0.1", "5354", "80", "30", "slow.test"}));
  for (int i = 0; i < 6; ++i) {
    attack.push_back(start_as_nobody({"dnsperf", "-s", "127.0.0.1", "-p", "5354", "-d",
                                      (work.path() / "flood.txt").string(), "-l", "30", "-n", "3000", "-q",
                                      "20000", "-t", "1"}));
  }
  // The held places fill up within a few seconds; the guard checks every 5 s.
  std::this_thread::sleep_for(3s);

  int asked = 0, answered = 0, without_redirect = 0;
  const auto end = Clock::now() + 27s;
  while (Clock::now() < end) {
    ++asked;
    if (ask_over_tcp(asked % 2 ? "www.legit.example" : "ad1.doubleclick.net") ==
        (asked % 2 ? "93.184.216.34\n" : "0.0.0.0\n")) {
      ++answered;
    }
    if (nat_output_rules() != REDIRECT) ++without_redirect;
    std::this_thread::sleep_for(1s);
  }
  for (auto& p : attack) {
    if (!p.wait_for(15s)) p.kill(SIGKILL);
  }
  EXPECT_EQ(answered, asked) << "a legitimate client over TCP went unanswered";
  EXPECT_EQ(without_redirect, 0) << "the guard took the redirect away";
  EXPECT_FALSE(guard_processes(engine->pid()).empty()) << "the guard ended";
  EXPECT_EQ(guard_processes(engine->pid()), std::vector<pid_t>{guard});
  EXPECT_EQ(claims_running(), std::optional<bool>(true));

  EXPECT_EQ(engine->terminate(), 0) << engine->output();
  EXPECT_EQ(nat_output_rules(), NO_RULES);
}

// A guard that ends (here on a signal, which makes it take the redirect
// away) leaves an engine that must stop claiming protection by itself: no
// window watches the headless one.
TEST_F(ProtectionUnderPressure, AnEngineWhoseGuardEndedNoLongerClaimsToRun) {
  auto engine = start_engine("engine");
  ASSERT_TRUE(eventually([] { return nat_output_rules() == REDIRECT; }, 15s)) << engine->output();
  ASSERT_EQ(claims_running(), std::optional<bool>(true));
  const auto guards = guard_processes(engine->pid());
  ASSERT_EQ(guards.size(), 1u);

  ASSERT_EQ(::kill(guards[0], SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return guard_processes(engine->pid()).empty(); }, 15s));
  EXPECT_EQ(nat_output_rules(), NO_RULES);
  EXPECT_EQ(claims_running(), std::optional<bool>(false));
  EXPECT_EQ(engine->terminate(), 0) << engine->output();
}

// A guard killed outright runs no clean-up; its redirect would send the
// system's DNS to whoever binds 127.0.0.1:5354 next. The engine removes it
// once it finds the guard gone, by its own check or on its way out.
TEST_F(ProtectionUnderPressure, ARedirectNeverOutlivesAGuardKilledOutright) {
  for (const bool engine_exits_at_once : {false, true}) {
    SCOPED_TRACE(engine_exits_at_once ? "the engine exits at once" : "the engine runs on");
    run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
    auto engine = start_engine(engine_exits_at_once ? "exits" : "runs-on");
    ASSERT_TRUE(eventually([] { return nat_output_rules() == REDIRECT; }, 15s)) << engine->output();
    const auto guards = guard_processes(engine->pid());
    ASSERT_EQ(guards.size(), 1u);

    // The rules are in place a moment before the guard says it is ready, so
    // the kill may also come before its start is through.
    ASSERT_EQ(::kill(guards[0], SIGKILL), 0);
    if (engine_exits_at_once) {
      EXPECT_EQ(engine->terminate(), 0) << engine->output();
      EXPECT_EQ(nat_output_rules(), NO_RULES) << "the redirect outlived the engine";
      continue;
    }
    EXPECT_TRUE(eventually([] { return nat_output_rules() == NO_RULES; }, 5s)) << "the redirect outlived its guard";
    // Killed before its start was through, the guard fails that start, which
    // switches protection off right after the removal.
    EXPECT_TRUE(eventually([] { return claims_running() == std::optional<bool>(false); }, 5s));
    EXPECT_EQ(engine->terminate(), 0) << engine->output();
    EXPECT_EQ(nat_output_rules(), NO_RULES);
  }
}

// What a guard killed together with its engine leaves behind: the redirect,
// and another user who has bound 127.0.0.1:5354 and answers everything. A
// new start cannot open its listeners there and starts no guard; it must
// not leave the system's DNS to that user either.
TEST_F(ProtectionUnderPressure, AStartFindingItsPortTakenRemovesALeftOverRedirect) {
  for (const char* proto : {"udp", "tcp"}) {
    run_ok({"iptables", "-w", "5", "-t", "nat", "-I", "OUTPUT", "-d", "127.0.0.53/32", "-p", proto, "-m", proto,
            "--dport", "53", "-j", "DNAT", "--to-destination", "127.0.0.1:5354"});
  }
  ASSERT_EQ(nat_output_rules(), REDIRECT);
  PeerProcess squatter("squatter");
  squatter.start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "dnsmasq", "--keep-in-foreground",
                  "--conf-file=/dev/null", "--port=5354", "--listen-address=127.0.0.1", "--bind-interfaces",
                  "--no-resolv", "--no-hosts", "--address=/#/6.6.6.6", "--pid-file="},
                 udp_dns_ready("127.0.0.1", 5354));
  const auto stub_answer = [] {
    std::string out;
    run({"kdig", "@127.0.0.53", "+short", "+time=1", "+retry=0", "bank.example", "A"}, &out, 10);
    return out;
  };
  ASSERT_EQ(stub_answer(), "6.6.6.6\n") << "the left-over redirect does not reach the squatter";

  auto engine = start_engine("engine");
  EXPECT_NE(engine->output().find("[Q72 DNS UDP] Port 5354 başlatılamadı: "), std::string::npos) << engine->output();
  // Past the start-up delay of its guard.
  EXPECT_TRUE(eventually([] { return nat_output_rules() == NO_RULES; }, 10s)) << "the left-over redirect stayed";
  EXPECT_EQ(stub_answer().find("6.6.6.6"), std::string::npos);
  EXPECT_TRUE(guard_processes(engine->pid()).empty()) << "a guard was started";
  EXPECT_EQ(claims_running(), std::optional<bool>(false));
  EXPECT_EQ(engine->terminate(), 0) << engine->output();
  EXPECT_EQ(nat_output_rules(), NO_RULES);
}

// A second engine (another user's, or a copy with settings of its own) finds
// 5354 and 8554 held by the first. It must not start a guard: the guard's
// install and end would take the first one's redirect with it.
TEST_F(ProtectionUnderPressure, ASecondEngineWithItsPortsTakenLeavesTheFirstsRedirectAlone) {
  auto first = start_engine("first");
  ASSERT_TRUE(eventually([] { return nat_output_rules() == REDIRECT; }, 15s)) << first->output();

  auto second = start_engine("second");
  for (const char* line : {"[Q72 IPC] Port 8554 başlatılamadı: ", "[Q72 DNS UDP] Port 5354 başlatılamadı: ",
                           "[Q72 DNS TCP] Port 5354 başlatılamadı: "}) {
    EXPECT_NE(second->output().find(line), std::string::npos) << second->output();
  }
  // Past the start-up delay of its guard, and the guard's own set-up.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(guard_processes(second->pid()).empty()) << "the second engine started a guard";
  EXPECT_EQ(nat_output_rules(), REDIRECT);
  EXPECT_EQ(second->terminate(), 0) << second->output();

  EXPECT_EQ(nat_output_rules(), REDIRECT);
  EXPECT_EQ(claims_running(), std::optional<bool>(true));
  EXPECT_EQ(first->terminate(), 0) << first->output();
  EXPECT_EQ(nat_output_rules(), NO_RULES);
}

}  // namespace
}  // namespace q72test
