// The DNS guard against real iptables, a scripted resolver on 127.0.0.1:5354
// and real kdig clients, all inside the test's namespaces.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "tests/q72_root_helper/firewall_fault.h"
#include "tests/q72_root_helper/guard_process.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/q72_root_helper/stub_resolver.h"
#include "tests/support/other_user.h"
#include "tests/support/sandbox_env.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using q72test::AS_NOBODY;
using q72test::GuardProcess;
using q72test::iptables_rules;
using q72test::run;
using q72test::StubResolver;

const std::string TCP_RULE = "-A OUTPUT -d 127.0.0.53/32 -p tcp -m tcp --dport 53 -j DNAT --to-destination 127.0.0.1:5354";
const std::string UDP_RULE = "-A OUTPUT -d 127.0.0.53/32 -p udp -m udp --dport 53 -j DNAT --to-destination 127.0.0.1:5354";
const std::vector<std::string> NO_RULES = {"-P OUTPUT ACCEPT"};
const std::vector<std::string> REDIRECT = {"-P OUTPUT ACCEPT", TCP_RULE, UDP_RULE};

std::vector<std::string> nat_output() { return iptables_rules("nat", "OUTPUT"); }

// The answer kdig got through 127.0.0.53, or its whole output when none.
std::string kdig_answer(bool tcp) {
  std::vector<std::string> argv = {"kdig", "@127.0.0.53", "example.test", "A", "+short", "+timeout=2", "+retry=0"};
  if (tcp) argv.push_back("+tcp");
  std::string out;
  run(argv, &out, 10);
  return out.substr(0, out.find('\n'));
}

class DnsGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("PKEXEC_UID");
    ASSERT_TRUE(q72test::is_private_layer("/etc"));
    q72test::write_file("/etc/resolv.conf", "# managed by resolved\nnameserver 127.0.0.53\noptions edns0\n");
    run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
  }
};

TEST_F(DnsGuard, RedirectsTheStubAddressUntilItsInputCloses) {
  StubResolver resolver;
  GuardProcess guard;
  ASSERT_EQ(guard.first_line(), "HAZIR");
  EXPECT_EQ(nat_output(), REDIRECT);  // both inserted at the top: TCP first

  EXPECT_EQ(kdig_answer(false), q72test::STUB_ANSWER_IP);
  EXPECT_EQ(kdig_answer(true), q72test::STUB_ANSWER_IP);
  EXPECT_GE(resolver.tcp_queries(), 1);

  // A line on its input brings the next health check forward and keeps it running.
  const int before = resolver.udp_queries();
  guard.send_line();
  for (int i = 0; i < 40 && resolver.udp_queries() == before; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(resolver.udp_queries(), before + 1);
  const std::string health_query(
      "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x07_health\x03q72\x08internal\x00\x00\x01\x00\x01", 38);
  EXPECT_EQ(resolver.last_udp_query(), health_query);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(guard.running());

  guard.close_input();
  EXPECT_EQ(guard.wait_for(15s), 0);
  EXPECT_EQ(guard.rest_of_output(), "");
  EXPECT_EQ(nat_output(), NO_RULES);
}

TEST_F(DnsGuard, InputClosedBeforeReadyStillEndsClean) {
  StubResolver resolver;
  GuardProcess guard;
  guard.close_input();
  EXPECT_EQ(guard.first_line(), "HAZIR");
  EXPECT_EQ(guard.wait_for(15s), 0);
  EXPECT_EQ(nat_output(), NO_RULES);
}

TEST_F(DnsGuard, PreconditionsRefuseWithTheirOwnCodes) {
  q72test::TempDir empty_path;
  struct Case {
    const char* what;
    std::function<void()> setup;
    bool resolver;
    uid_t resolver_owner;
    std::vector<std::string> prefix;
    int code;
    std::string line;  // exact, or a prefix when it ends in "..."
  };
  const std::string no_stub =
      "HATA: Bu sistem systemd-resolved (127.0.0.53) kullanmıyor; DNS torvelı bu dağıtımda desteklenmiyor.";
  const std::string not_running = "HATA: Torvel DNS çözümleyicisi (127.0.0.1:5354) çalışmıyor.";
  const Case cases[] = {
      {"other resolver", [] { q72test::write_file("/etc/resolv.conf", "nameserver 9.9.9.9\n"); }, true, 0, {}, 3,
       no_stub},
      {"no resolv.conf", [] { std::filesystem::remove("/etc/resolv.conf"); }, true, 0, {}, 3, no_stub},
      {"stub only in a comment passes", [] { q72test::write_file("/etc/resolv.conf", "#nameserver 127.0.0.53\n"); },
       false, 0, {}, 5, not_running},
      {"no iptables", [] {}, true, 0, {"env", "PATH=" + empty_path.path().string()}, 4,
       "HATA: iptables bulunamadı (sudo apt install iptables)."},
      {"nothing listens", [] {}, false, 0, {}, 5, not_running},
      {"listener of another user", [] {}, true, 65534, {}, 5, not_running},
      {"install refused", [] {}, true, 0, AS_NOBODY, 6, "HATA: yönlendirme kurulamadı: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    q72test::write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");
    c.setup();
    std::unique_ptr<StubResolver> resolver;
    if (c.resolver) resolver = std::make_unique<StubResolver>(StubResolver::Mode::Answer, c.resolver_owner);
    GuardProcess guard(c.prefix);
    const std::string line = guard.first_line();
    if (c.line.size() > 3 && c.line.compare(c.line.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(line.rfind(c.line.substr(0, c.line.size() - 3), 0), 0u) << line;
      EXPECT_NE(line.find("Permission denied"), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, c.line);
    }
    EXPECT_EQ(guard.wait_for(15s), c.code);
    EXPECT_EQ(guard.rest_of_output(), "");
    EXPECT_EQ(nat_output(), NO_RULES);
  }
}

TEST_F(DnsGuard, LosingTheResolverRemovesTheRedirectWithinItsBound) {
  auto resolver = std::make_unique<StubResolver>();
  GuardProcess guard;
  ASSERT_EQ(guard.first_line(), "HAZIR");

  // A short gap: the first check fails, the retry two seconds later passes.
  resolver.reset();
  guard.send_line();
  std::this_thread::sleep_for(500ms);
  resolver = std::make_unique<StubResolver>();
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(guard.running());
  EXPECT_EQ(nat_output(), REDIRECT);

  // Gone for good: at most one 5 s wait plus check, 2 s pause and retry.
  resolver.reset();
  const auto t0 = std::chrono::steady_clock::now();
  const auto code = guard.wait_for(20s);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(code, 0);
  EXPECT_LE(took, 14s);
  EXPECT_EQ(guard.rest_of_output(), "");
  EXPECT_EQ(nat_output(), NO_RULES);
}

// A flood fills the resolver's UDP queue and the health query is dropped
// with the rest; the TCP listener on the same engine still answers. Only a
// resolver that answers on neither is gone.
TEST_F(DnsGuard, AResolverTooBusyForUdpKeepsTheRedirectWhileItsTcpAnswers) {
  {
    StubResolver busy(StubResolver::Mode::BusyUdp);
    GuardProcess guard;
    ASSERT_EQ(guard.first_line(), "HAZIR");
    guard.send_line();
    for (int i = 0; i < 100 && busy.tcp_queries() == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(busy.udp_queries(), 1);
    EXPECT_EQ(busy.tcp_queries(), 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(guard.running());
    EXPECT_EQ(nat_output(), REDIRECT);
    guard.close_input();
    EXPECT_EQ(guard.wait_for(15s), 0);
  }
  StubResolver hung(StubResolver::Mode::Hung);
  GuardProcess guard;
  ASSERT_EQ(guard.first_line(), "HAZIR");
  guard.send_line();
  // UDP and TCP probes of 3 s each, the 2 s pause, and both again; more
  // when this machine kept a check from running on time.
  EXPECT_EQ(guard.wait_for(60s), 0);
  EXPECT_GE(hung.udp_queries(), 2);
  EXPECT_GE(hung.tcp_queries(), 2);
  EXPECT_EQ(nat_output(), NO_RULES);
}

// A machine that stalls (memory pressure, a suspend) holds up the guard and
// the engine alike: the guard's probes run out while neither runs, and the
// engine answers again once the machine does. A check the guard could not
// run on time is no proof of a dead resolver, so the redirect stays; the
// next check on time, failed or not, counts as before.
TEST_F(DnsGuard, ACheckTheMachineHeldUpDoesNotDropTheRedirect) {
  StubResolver resolver;
  GuardProcess guard;
  ASSERT_EQ(guard.first_line(), "HAZIR");

  resolver.set_silent(true);
  guard.send_line();
  for (int i = 0; i < 100 && resolver.udp_queries() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(resolver.udp_queries(), 1);
  // Stopped in its UDP probe for longer than that probe and the TCP one
  // after it may take together.
  ASSERT_TRUE(guard.signal(SIGSTOP));
  std::this_thread::sleep_for(9s);
  ASSERT_TRUE(guard.signal(SIGCONT));
  // The late check, the pause and the retry on time, which the silent
  // resolver fails: the guard that counted the late check gave up here.
  for (int i = 0; i < 300 && resolver.tcp_queries() < 2; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(resolver.tcp_queries(), 2);
  resolver.set_silent(false);
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(guard.running()) << "the guard gave up on a check the machine held up";
  EXPECT_EQ(nat_output(), REDIRECT);

  // The next check finds the resolver answering again.
  const int before = resolver.udp_queries();
  guard.send_line();
  for (int i = 0; i < 100 && resolver.udp_queries() == before; ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(guard.running());
  guard.close_input();
  EXPECT_EQ(guard.wait_for(15s), 0);
  EXPECT_EQ(nat_output(), NO_RULES);
}

// The engine died, or asks the guard to go, while a health check waits on a
// resolver that does not answer: the redirect must go at once, not when the
// probes have run out. Here it goes before the check's first probe (3 s)
// is over, so before the guard even tries the TCP listener.
TEST_F(DnsGuard, TheEndComesInTheMiddleOfAHealthCheck) {
  for (const int sig : {0, SIGTERM}) {
    SCOPED_TRACE(sig ? strsignal(sig) : "input closed");
    StubResolver hung(StubResolver::Mode::Hung);
    GuardProcess guard;
    ASSERT_EQ(guard.first_line(), "HAZIR");
    guard.send_line();
    ASSERT_TRUE(q72test::eventually([&] { return hung.udp_queries() == 1; }, 10s));
    if (sig) {
      ASSERT_TRUE(guard.signal(sig));
    } else {
      guard.close_input();
    }
    ASSERT_TRUE(q72test::eventually([] { return nat_output() == NO_RULES; }, 20s));
    EXPECT_EQ(hung.tcp_queries(), 0) << "the redirect stayed until the check was over";
    // The check under way still ends within its own bounds.
    EXPECT_EQ(guard.wait_for(20s), 0);
    EXPECT_EQ(guard.rest_of_output(), "");
  }
}

// Probes that fail while the kernel says the resolver's socket is ours and
// the engine's loop beats on the guard's input prove nothing: other users'
// traffic can keep them from getting through. Without beats, or once the
// socket is gone, failed probes end the guard as before.
TEST_F(DnsGuard, TheEnginesHeartbeatOutweighsProbesThatFail) {
  struct Case {
    const char* what;
    bool resolver_stays;
  };
  for (const Case c : {Case{"the socket stays ours", true}, Case{"the socket is gone", false}}) {
    SCOPED_TRACE(c.what);
    auto hung = std::make_unique<StubResolver>(StubResolver::Mode::Hung);
    GuardProcess guard;
    ASSERT_EQ(guard.first_line(), "HAZIR");
    std::atomic<bool> beating{true};
    std::thread engine_loop([&] {
      while (beating) {
        try {
          guard.send_line("NABIZ");
        } catch (const std::exception&) {
          return;  // the guard has ended
        }
        std::this_thread::sleep_for(500ms);
      }
    });
    if (c.resolver_stays) {
      // A whole check with its retry, every probe unanswered, and the next one.
      EXPECT_TRUE(q72test::eventually([&] { return hung->udp_queries() >= 3; }, 90s));
      EXPECT_TRUE(guard.running()) << "the guard gave up on a resolver whose engine beats";
      EXPECT_EQ(nat_output(), REDIRECT);
      beating = false;
    } else {
      hung.reset();
    }
    EXPECT_EQ(guard.wait_for(60s), 0);
    beating = false;
    engine_loop.join();
    EXPECT_EQ(nat_output(), NO_RULES);
  }
}

// A firewall reload (iptables -t nat -F OUTPUT) takes the redirect away
// while the engine still says the system's DNS is filtered. The guard's
// next check puts it back and says so; when iptables refuses, it says why,
// removes what is left and ends, so the engine switches protection off.
TEST_F(DnsGuard, ARedirectSomeoneElseRemovedIsPutBackOrTheGuardEnds) {
  q72test::FirewallFault firewall;
  StubResolver resolver;
  GuardProcess guard;
  ASSERT_EQ(guard.first_line(), "HAZIR");

  run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
  guard.send_line();
  EXPECT_EQ(guard.first_line(), "ONARILDI");
  EXPECT_EQ(nat_output(), REDIRECT);
  EXPECT_EQ(kdig_answer(false), q72test::STUB_ANSWER_IP);

  firewall.fail_call("-t nat -I OUTPUT");
  run({"iptables", "-w", "5", "-t", "nat", "-D", "OUTPUT", "-d", "127.0.0.53/32", "-p", "tcp", "-m", "tcp", "--dport",
       "53", "-j", "DNAT", "--to-destination", "127.0.0.1:5354"});
  guard.send_line();
  EXPECT_EQ(guard.first_line(),
            "HATA: DNS yönlendirmesi başka bir program tarafından kaldırıldı ve yeniden kurulamadı: iptables: " +
                std::string(q72test::FIREWALL_FAULT_TEXT));
  EXPECT_EQ(guard.wait_for(20s), 7);
  EXPECT_EQ(guard.rest_of_output(), "");
  EXPECT_EQ(nat_output(), NO_RULES) << "the half that was left must go too";
}

TEST_F(DnsGuard, TerminationSignalsRemoveTheRedirect) {
  StubResolver resolver;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    GuardProcess guard;
    ASSERT_EQ(guard.first_line(), "HAZIR");
    ASSERT_EQ(nat_output(), REDIRECT);
    ASSERT_TRUE(guard.signal(sig));
    EXPECT_EQ(guard.wait_for(15s), 0);
    EXPECT_EQ(nat_output(), NO_RULES);
  }
}

// Nobody reads the status line: the guard must not keep a redirect that no
// engine will ever stop.
TEST_F(DnsGuard, UnwritableReadyLineRemovesTheRedirect) {
  StubResolver resolver;
  int out[2], in[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ::close(out[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  const auto argv_s = q72test::helper_argv({"dns-guard"});
  std::vector<char*> argv;
  for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(in[0]);

  int st = 0;
  pid_t done = 0;
  for (int i = 0; i < 300 && done == 0; ++i) {
    done = ::waitpid(pid, &st, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(50ms);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    ADD_FAILURE() << "guard kept running without a reader";
  }
  ::close(in[1]);
  ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
  EXPECT_NE(WEXITSTATUS(st), 0);
  EXPECT_EQ(nat_output(), NO_RULES);
}

}  // namespace
