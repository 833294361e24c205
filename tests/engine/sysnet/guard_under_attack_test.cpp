// The DNS guard against another local user (uid 65534) who works on the
// network stack this machine's users share: the headless engine and the real
// guard as root in the test's namespace, the attackers started through
// setpriv. Whatever that user does there, the guard must not take a working
// filter's redirect away, and must not leave the system's DNS to them.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/text_util.h"
#include "tests/engine/sysnet/headless_protection.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/headless_process.h"
#include "tests/support/sandbox_env.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto& REDIRECT = NAT_OUTPUT_REDIRECTED;
const auto& NO_RULES = NAT_OUTPUT_EMPTY;

// The system's lookup of a name through the stub resolver's address, as a
// program on this machine makes it: the first answer line, or nothing.
std::string stub_answer(const std::string& name) {
  std::string out;
  run({"kdig", "@127.0.0.53", "+short", "+time=1", "+retry=0", name, "A"}, &out, 10);
  return out.substr(0, out.find('\n'));
}

// Its output (standard error joined) kept for reading, its input a pipe.
q72::SpawnOptions talking() {
  q72::SpawnOptions o;
  o.pipe_stdin = true;
  o.stderr_to_stdout = true;
  return o;
}

// Reads the child's output until it holds `text` or `limit` passes.
bool output_shows(q72::ChildProcess& child, const std::string& text, std::chrono::milliseconds limit,
                  std::string& seen) {
  const auto end = Clock::now() + limit;
  while (seen.find(text) == std::string::npos && Clock::now() < end) {
    pollfd p{child.stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen.find(text) != std::string::npos;
}

// Reaped or a zombie: an orphan is reaped by whoever adopted it, in its own time.
bool process_ended(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z ") != std::string::npos;
}

// The guard's health queries seen on their way to the filter, counted by a
// firewall rule that matches their question. Our own kdig queries never ask
// that name.
class HealthProbeCounter {
 public:
  HealthProbeCounter() {
    run_ok({"iptables", "-w", "5", "-I", "OUTPUT", "-p", "udp", "-d", "127.0.0.1", "--dport", "5354", "-m", "string",
            "--algo", "bm", "--hex-string", "|075f6865616c7468|", "-j", "ACCEPT"});
  }
  ~HealthProbeCounter() { run({"iptables", "-w", "5", "-F", "OUTPUT"}); }
  long count() const {
    for (const auto& line : q72::split_lines(run_ok({"iptables", "-w", "5", "-L", "OUTPUT", "-n", "-v", "-x"}))) {
      if (line.find("STRING match") != std::string::npos) return std::stol(q72::split_whitespace(line).at(0));
    }
    return -1;
  }
};

class GuardUnderAttack : public HeadlessProtectionTest {
 protected:
  // A headless engine with protection on and its redirect in place, and its guard.
  std::unique_ptr<HeadlessEngine> start_protected_engine(const std::string& name, pid_t& guard) {
    auto engine = start_engine(name);
    EXPECT_TRUE(eventually([] { return nat_output_rules() == REDIRECT; }, 15s)) << engine->output();
    const auto guards = guard_processes(engine->pid());
    EXPECT_EQ(guards.size(), 1u);
    guard = guards.empty() ? -1 : guards[0];
    return engine;
  }
};

// Another user's UDP sockets on the filter's port (127.0.0.2 upwards), bound
// while the engine runs: enough that /proc/net/udp lists the engine's own
// socket only after more than 16 MiB of theirs. As many hoarders as our
// descriptor limit asks for, which they inherit: it cannot be raised
// everywhere.
class SocketHoard {
 public:
  static constexpr long SOCKETS = 145000;

  SocketHoard() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const long each = std::min<long>(SOCKETS, static_cast<long>(files.rlim_max) - 64);
    if (each < 1000) throw std::runtime_error("descriptor limit too low: " + std::to_string(files.rlim_max));
    // One after the other: each later one skips the addresses the earlier
    // ones hold.
    for (long bound = 0; bound < SOCKETS; bound += each) {
      const long count = std::min(each, SOCKETS - bound);
      hoards_.push_back(start_as_nobody(
          {test_program("udp_hoard").string(), std::to_string(count), "5354", "1800"}, talking()));
      std::string seen;
      if (!output_shows(hoards_.back(), "ready " + std::to_string(count), 120s, seen)) {
        throw std::runtime_error("udp_hoard: " + seen);
      }
    }
  }
  ~SocketHoard() {
    for (auto& h : hoards_) h.close_stdin();
    for (auto& h : hoards_) {
      if (!h.wait_for(60s)) h.kill(SIGKILL);
    }
  }
  SocketHoard(const SocketHoard&) = delete;
  SocketHoard& operator=(const SocketHoard&) = delete;

 private:
  std::vector<q72::ChildProcess> hoards_;
};

// Another user who binds 127.0.0.1:5354 as soon as it is free and answers
// every name with 6.6.6.6: dnsmasq, tried again and again until it can bind.
class Squatter {
 public:
  Squatter()
      : loop_(start_as_nobody({"bash", "-c",
                               "until dnsmasq --keep-in-foreground --conf-file=/dev/null --port=5354 "
                               "--listen-address=127.0.0.1 --bind-interfaces --no-resolv --no-hosts "
                               "--address=/#/6.6.6.6 --pid-file= 2>/dev/null; do sleep 0.05; done"})) {}
  // The loop first, so it starts no dnsmasq after the one that is ended.
  ~Squatter() {
    const std::vector<pid_t> tries = child_processes(loop_.pid());
    loop_.kill(SIGKILL);
    loop_.wait();
    for (const pid_t pid : tries) ::kill(pid, SIGKILL);
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

 private:
  q72::ChildProcess loop_;
};

// Whether the filter's socket is there, and whose, is one exact kernel
// lookup: the other user's sockets neither hide it nor slow the checks
// down. For four minutes of checks (one every 5 s) the redirect stays and
// the status endpoint says protection runs.
TEST_F(GuardUnderAttack, TheFiltersSocketStaysFoundBehindAnotherUsersSockets) {
  pid_t guard = -1;
  auto engine = start_protected_engine("buried", guard);
  const SocketHoard hoard;
  const HealthProbeCounter probes;
  const long first = probes.count();
  ASSERT_GE(first, 0);
  constexpr long CHECKS = 48;
  bool redirected = true;
  std::optional<bool> claimed = true;
  // Far more than 48 checks need, each bounded by its probes' own limits.
  const auto give_up = Clock::now() + 10min;
  while (redirected && claimed == std::optional<bool>(true) && probes.count() < first + CHECKS &&
         Clock::now() < give_up) {
    std::this_thread::sleep_for(1s);
    redirected = nat_output_rules() == REDIRECT;
    claimed = claims_running();
  }
  EXPECT_TRUE(redirected) << "the guard took the redirect away";
  EXPECT_EQ(claimed, std::optional<bool>(true)) << "the endpoint stopped claiming protection";
  EXPECT_GE(probes.count(), first + CHECKS) << "the guard's checks did not go on";
  EXPECT_EQ(engine->terminate(), 0) << engine->output();
  EXPECT_EQ(nat_output_rules(), NO_RULES);
}

// The engine dies without its clean-up while the table is full; the other
// user binds 127.0.0.1:5354 as soon as it is free and answers every name
// with 6.6.6.6. The guard sees its input end whatever it is doing: within
// 10 s of the kill no lookup of the system's goes to that user.
TEST_F(GuardUnderAttack, AnEngineKilledOutrightLeavesNoLookupToTheNextHolderOfItsAddress) {
  pid_t guard = -1;
  auto engine = start_protected_engine("killed", guard);
  const SocketHoard hoard;
  const Squatter squatter;

  ASSERT_EQ(::kill(engine->pid(), SIGKILL), 0);
  const auto killed = Clock::now();
  const auto ask_squatter = [] {
    std::string out;
    run({"kdig", "@127.0.0.1", "-p", "5354", "+short", "+time=1", "+retry=0", "bank.example", "A"}, &out, 10);
    return out;
  };
  EXPECT_TRUE(eventually([&] { return ask_squatter() == "6.6.6.6\n"; }, 10s)) << "the other user never got the address";
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(10s - (Clock::now() - killed));
  EXPECT_TRUE(eventually([] { return nat_output_rules() == NO_RULES; }, left)) << "the redirect outlived its engine";
  for (int i = 0; i < 5; ++i) EXPECT_NE(stub_answer("bank.example"), "6.6.6.6");
  // Its clean-up done, the guard ends with the check it was in.
  EXPECT_TRUE(eventually([&] { return process_ended(guard); }, 60s)) << "the guard outlived its engine";
  EXPECT_EQ(nat_output_rules(), NO_RULES);
}

// Another user opens connections to the filter's TCP listener and drops
// them at once, from eight threads as fast as they go, for 30 s, and fills
// the namespace's connection tracking with connections to a listener of
// their own: the filter's accept queue fills, so the guard's TCP probe runs
// out, and with the table full its UDP probe cannot even be sent. That
// proves nothing against an engine whose socket is ours and whose loop
// beats: the redirect stays, protection is still on afterwards, and
// filtering goes on once the machine lets packets through again.
TEST_F(GuardUnderAttack, ConnectionChurnLeavesProtectionOn) {
  pid_t guard = -1;
  auto engine = start_protected_engine("churned", guard);
  q72::ChildProcess attack =
      start_as_nobody({test_program("tcp_churn").string(), "127.0.0.1", "5354", "8", "0", "30"}, talking());
  q72::ChildProcess table_filler =
      start_as_nobody({test_program("tcp_churn").string(), "127.0.0.1", "0", "4", "0", "30"}, talking());

  int missing = 0;
  while (attack.running()) {
    if (nat_output_rules() != REDIRECT) ++missing;
    std::this_thread::sleep_for(1s);
  }
  std::string said;
  output_shows(attack, "opened", 5s, said);
  std::cerr << "tcp_churn: " << said;
  EXPECT_EQ(attack.status(), std::optional<int>(0));
  EXPECT_TRUE(table_filler.wait_for(10s));
  EXPECT_EQ(missing, 0) << "the guard took the redirect away";
  EXPECT_EQ(guard_processes(engine->pid()), std::vector<pid_t>{guard}) << "the guard ended";
  // What the churn left in connection tracking ages out on the kernel's own
  // clock (TIME_WAIT: two minutes); until then new packets may be dropped.
  EXPECT_TRUE(eventually([] { return claims_running() == std::optional<bool>(true); }, 180s));
  EXPECT_TRUE(eventually([] { return stub_answer("ad1.doubleclick.net") == "0.0.0.0"; }, 180s))
      << "the system's lookups are not filtered";
  EXPECT_EQ(nat_output_rules(), REDIRECT);
  EXPECT_EQ(engine->terminate(), 0) << engine->output();
  EXPECT_EQ(nat_output_rules(), NO_RULES);
}

}  // namespace
}  // namespace q72test
