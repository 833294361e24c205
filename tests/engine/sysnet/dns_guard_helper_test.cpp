// The supervisor with the real helper: the program's own executable runs the
// dns-guard action as the engine starts it, against real iptables in the
// test's namespace, with a scripted resolver on 127.0.0.1:5354 in place of
// the engine's listeners.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/text_util.h"
#include "tests/support/service_fixture.h"
#include "tests/q72_root_helper/firewall_fault.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/q72_root_helper/stub_resolver.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string TCP_RULE = "-A OUTPUT -d 127.0.0.53/32 -p tcp -m tcp --dport 53 -j DNAT --to-destination 127.0.0.1:5354";
const std::string UDP_RULE = "-A OUTPUT -d 127.0.0.53/32 -p udp -m udp --dport 53 -j DNAT --to-destination 127.0.0.1:5354";
const std::vector<std::string> NO_RULES = {"-P OUTPUT ACCEPT"};
const std::vector<std::string> REDIRECT = {"-P OUTPUT ACCEPT", TCP_RULE, UDP_RULE};

std::vector<std::string> nat_output() { return iptables_rules("nat", "OUTPUT"); }

std::string kdig_stub(bool tcp) {
  std::vector<std::string> argv = {"kdig", "@127.0.0.53", "example.test", "A", "+short", "+timeout=2", "+retry=0"};
  if (tcp) argv.push_back("+tcp");
  std::string out;
  run(argv, &out, 10);
  return out.substr(0, out.find('\n'));
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Our child running `argv`, found in /proc; -1 when there is none.
pid_t child_running(const std::vector<std::string>& argv) {
  std::string want;
  for (const auto& a : argv) want += a + '\0';
  for (const pid_t pid : child_processes(::getpid())) {
    if (read_file("/proc/" + std::to_string(pid) + "/cmdline") == want) return pid;
  }
  return -1;
}

class DnsGuardWithHelper : public ServiceFixture {
 protected:
  void SetUp() override {
    ::unsetenv("PKEXEC_UID");
    ASSERT_EQ(::geteuid(), 0u);
    ASSERT_TRUE(is_private_layer("/etc"));
    write_file("/etc/resolv.conf", "# managed by resolved\nnameserver 127.0.0.53\n");
    run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
    root_helper_cmd = helper_argv({});
    guard_needs_own_listeners = false;  // a scripted resolver plays the engine's listeners
  }
  std::vector<std::string> guard_argv() const { return helper_argv({"dns-guard"}); }
};

TEST_F(DnsGuardWithHelper, ProtectionRedirectsTheSystemsDnsUntilItIsSwitchedOffOrTheEngineQuits) {
  for (const std::string way_out : {"switch off", "exit clean-up", "service destroyed"}) {
    SCOPED_TRACE(way_out);
    StubResolver resolver;
    auto svc = make_service(q72::Platform::Linux, R"({"enabled": false})");
    const auto on = svc->set_enabled(true);
    ASSERT_TRUE(on.ok) << on.message;
    EXPECT_EQ(on.message.substr(0, on.message.find('\n')), std::string(q72::DNS_GUARD_READY_TEXT));
    const auto logs = svc->command_logs_snapshot();
    const auto start = std::find_if(logs.begin(), logs.end(),
                                    [](const auto& r) { return r.action_name == "DNS Torvelı (Başlat)"; });
    ASSERT_NE(start, logs.end());
    EXPECT_EQ(start->command, q72::join(guard_argv(), " "));
    EXPECT_EQ(start->returncode, 0);

    EXPECT_EQ(nat_output(), REDIRECT);
    EXPECT_EQ(kdig_stub(false), STUB_ANSWER_IP);
    EXPECT_EQ(kdig_stub(true), STUB_ANSWER_IP);
    svc->check_dns_guard();
    EXPECT_TRUE(owners(*svc).protection().is_running());

    if (way_out == "switch off") {
      EXPECT_TRUE(svc->set_enabled(false).ok);
    } else if (way_out == "exit clean-up") {
      svc->cleanup();
    } else {
      svc.reset();
    }
    // Each way waits for the guard's own clean-up, so the redirect is gone
    // by the time it returns.
    EXPECT_EQ(nat_output(), NO_RULES);
    EXPECT_EQ(child_running(guard_argv()), -1);
  }
}

TEST_F(DnsGuardWithHelper, AGuardKilledByPidIsNoticedByTheNextCheck) {
  StubResolver resolver;
  auto svc = make_service();
  ASSERT_TRUE(svc->start_dns_guard().ok);
  const pid_t pid = child_running(guard_argv());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Its command line is gone a moment before it can be reaped, so the check
  // is asked again until the child's end has reached it.
  ASSERT_TRUE(wait_until([&] {
    svc->check_dns_guard();
    return !owners(*svc).protection().is_running();
  }, 5s));
  EXPECT_EQ(child_running(guard_argv()), -1);
  // A guard killed outright cannot clean up; the helper's dns-off, run by
  // the supervisor, can, and the record says it did.
  ASSERT_TRUE(wait_until([&] { return svc->command_logs_snapshot().front().action_name == "DNS Torvelı (Durdu)"; }, 10s));
  const auto rec = svc->command_logs_snapshot().front();
  EXPECT_EQ(rec.returncode, -SIGKILL);
  EXPECT_EQ(rec.stderr_text, std::string(q72::DNS_GUARD_LOST_TEXT));
  EXPECT_EQ(nat_output(), NO_RULES);
}

TEST_F(DnsGuardWithHelper, AGuardWhoseResolverStopsEndsCleanAndSwitchesProtectionOff) {
  StubResolver resolver;
  auto svc = make_service();
  ASSERT_TRUE(svc->start_dns_guard().ok);
  resolver.stop();
  // Its next health check and the retry fail: it removes the redirect and ends.
  ASSERT_TRUE(wait_until([&] { return child_running(guard_argv()) == -1; }, 20s));
  EXPECT_EQ(nat_output(), NO_RULES);
  svc->check_dns_guard();
  EXPECT_FALSE(owners(*svc).protection().is_running());
  ASSERT_TRUE(wait_until([&] { return svc->command_logs_snapshot().front().action_name == "DNS Torvelı (Durdu)"; }, 10s));
  const auto rec = svc->command_logs_snapshot().front();
  EXPECT_EQ(rec.returncode, 0);
  EXPECT_EQ(rec.stderr_text, std::string(q72::DNS_GUARD_LOST_TEXT));
  EXPECT_EQ(nat_output(), NO_RULES);
}

// A firewall reload (iptables -t nat -F OUTPUT) takes the redirect away
// while protection is on. Within one check the guard puts it back and the
// command log says so; when it cannot, protection goes off, and the record
// of the guard's end gives its reason.
TEST_F(DnsGuardWithHelper, ARedirectAFirewallReloadRemovedIsPutBackOrProtectionGoesOff) {
  for (const bool reinstall_fails : {false, true}) {
    SCOPED_TRACE(reinstall_fails ? "the reinstall fails" : "the reinstall works");
    run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
    FirewallFault firewall;
    StubResolver resolver;
    auto svc = make_service();
    ASSERT_TRUE(svc->start_dns_guard().ok);
    ASSERT_EQ(nat_output(), REDIRECT);
    if (reinstall_fails) firewall.fail_call("-t nat -I OUTPUT");

    run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
    const std::string label = reinstall_fails ? "DNS Torvelı (Durdu)" : "DNS Torvelı (Onarıldı)";
    // A check every 5 s; the window's tick looks meanwhile.
    ASSERT_TRUE(wait_until([&] {
      svc->check_dns_guard();
      const auto logs = svc->command_logs_snapshot();
      return !logs.empty() && logs.front().action_name == label;
    }, 20s)) << "no record of the removed redirect";
    const auto rec = svc->command_logs_snapshot().front();
    EXPECT_EQ(rec.command, "dns-guard");
    if (reinstall_fails) {
      EXPECT_FALSE(owners(*svc).protection().is_running());
      EXPECT_FALSE(svc->is_effectively_active());
      EXPECT_EQ(rec.returncode, 7);
      EXPECT_EQ(rec.stderr_text,
                "DNS yönlendirmesi başka bir program tarafından kaldırıldı ve yeniden kurulamadı: iptables: " +
                    std::string(FIREWALL_FAULT_TEXT) + " " + std::string(q72::DNS_GUARD_LOST_TEXT));
      EXPECT_EQ(nat_output(), NO_RULES);
    } else {
      EXPECT_TRUE(owners(*svc).protection().is_running());
      EXPECT_EQ(rec.returncode, 0);
      EXPECT_EQ(rec.stdout_text, "DNS yönlendirmesi başka bir program tarafından kaldırılmıştı; yeniden kuruldu.");
      EXPECT_EQ(nat_output(), REDIRECT);
      EXPECT_EQ(kdig_stub(false), STUB_ANSWER_IP);
      // Recorded once.
      svc->check_dns_guard();
      const auto logs = svc->command_logs_snapshot();
      EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [&](const auto& r) { return r.action_name == label; }), 1);
    }
    svc.reset();
    EXPECT_EQ(nat_output(), NO_RULES);
  }
}

// The engine loop beats on the guard's input once a second while the guard
// runs (a stand-in guard that keeps what it reads), from the moment the
// loop runs.
TEST_F(DnsGuardWithHelper, TheEngineLoopBeatsOnTheGuardsInput) {
  root_helper_cmd = guard_cmd({"ready"});
  auto svc = make_service(q72::Platform::Linux, R"({"enabled": false})");
  svc->start_background_servers();
  ASSERT_TRUE(svc->wait_for_servers(10s));
  ASSERT_TRUE(svc->start_dns_guard().ok);
  const fs::path input = guard_state() / "input";
  ASSERT_TRUE(wait_until([&] { return q72::split_lines(read_file(input)).size() >= 3; }, 15s));
  for (const auto& line : q72::split_lines(read_file(input))) EXPECT_EQ(line, "NABIZ");
  svc->stop_dns_guard();
}

}  // namespace
}  // namespace q72test
