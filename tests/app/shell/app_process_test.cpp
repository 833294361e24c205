// The executable as a user starts it, inside the sandbox with the offscreen
// platform: a second start, another user on the status port, a lock file
// that cannot be used, the quit signals and a start that fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/shell/instance_lock.h"
#include "app/shell/instance_probe.h"
#include "common/process.h"
#include "engine/service/service.h"
#include "tests/app/shell/scripted_http_server.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/dns_probe.h"
#include "tests/support/sandbox_env.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string exe() { return (q72test::bin_dir() / "Q72_Torvel_VPN_AdBlocker").string(); }

fs::path config_file(const fs::path& home) { return home / ".config" / "q72-vpn-adblocker" / "config.json"; }

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// True once the process has its own SIGTERM handler, i.e. the event loop is
// about to run with the window built.
bool catches_sigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1)) & 1ULL;
    }
  }
  return false;
}

bool wait_until(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ok();
}

// True once the engine can start its servers (the status endpoint among them).
template <class S>
constexpr bool has_background_servers = requires(S& s) { s.start_background_servers(); };

// Each test gets a HOME of its own, so its settings folder starts empty.
class AppProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
  }
  q72test::TempDir home_;
};

// Another local user (nobody) on 127.0.0.1:port, answering every connection
// with 200 the way a running copy answers the show request. A forked child
// that drops to that user before it binds, and is killed with this object.
class OtherUsersHttpServer {
 public:
  explicit OtherUsersHttpServer(int port) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // Only system calls from here on: this is a copy of a threaded process.
      ::close(ready[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(10);
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) ::_exit(11);
      if (::write(ready[1], "1", 1) != 1) ::_exit(12);
      static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
      for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buf[1024];
        [[maybe_unused]] const ssize_t got = ::read(c, buf, sizeof buf);
        [[maybe_unused]] const ssize_t sent = ::write(c, reply, sizeof reply - 1);
        ::close(c);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool up = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!up) {
      stop();
      throw std::runtime_error("the other user's server did not come up");
    }
  }
  ~OtherUsersHttpServer() { stop(); }
  OtherUsersHttpServer(const OtherUsersHttpServer&) = delete;
  OtherUsersHttpServer& operator=(const OtherUsersHttpServer&) = delete;

 private:
  static constexpr uid_t NOBODY = 65534;
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
};

// Reads what a child has written to `fd` so far, without waiting for more.
std::string read_available(int fd) {
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool blocks(const std::string& name) {
  const auto reply = q72test::parse_dns_reply(q72test::udp_exchange("127.0.0.1", 5354, q72test::dns_query(7, name)));
  return reply.parsed && reply.addresses == std::vector<std::string>{"0.0.0.0"};
}

}  // namespace

// Anyone may listen on the status port; what answers there is no running
// copy. The start goes on, filters and says that the port is taken.
TEST_F(AppProcess, AnotherUserAnsweringOnTheStatusPortDoesNotKeepTheFilterFromStarting) {
  ASSERT_TRUE(q72test::is_private_layer("/etc"));
  q72test::write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");  // so the guard redirects
  q72test::run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
  OtherUsersHttpServer squatter(8554);

  std::string error;
  auto child = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
  ASSERT_TRUE(child) << error;
  ASSERT_TRUE(wait_until([&] { return catches_sigterm(child->pid()) || !child->running(); }, 60s));
  ASSERT_TRUE(child->running()) << "the start gave up: " << read_available(child->stdout_fd());
  EXPECT_TRUE(wait_until([] { return blocks("doubleclick.net"); }, 30s)) << "the filter does not answer";
  EXPECT_TRUE(wait_until([] { return q72test::nat_output_rules() == q72test::NAT_OUTPUT_REDIRECTED; }, 30s))
      << "the guard never came up";

  ASSERT_TRUE(child->kill(SIGTERM));
  const auto status = child->wait_for(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << read_all(child->stderr_fd());
  const std::string out = read_all(child->stdout_fd());
  EXPECT_NE(out.find("[Q72 IPC] Port 8554 başlatılamadı: "), std::string::npos) << out;
  EXPECT_EQ(out.find("Zaten çalışıyor"), std::string::npos) << out;
}

// The lock file replaced by a link: the first start to hold the settings
// folder replaces the link with a file of its own (the link's target stays
// as it was), and every other start of the burst ends as a second copy.
TEST_F(AppProcess, ConcurrentStartsWithTheLockFileLinkedAwayGiveOneFullCopy) {
  const fs::path dir = home_.path() / ".config" / "q72-vpn-adblocker";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  const fs::path target = home_.path() / "target";
  q72test::write_file(target, "not a lock");
  fs::create_symlink(target, dir / "q72-instance.lock");

  constexpr int STARTS = 6;
  std::vector<q72::ChildProcess> starts;
  for (int i = 0; i < STARTS; ++i) {
    std::string error;
    auto c = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
    ASSERT_TRUE(c) << error;
    starts.push_back(std::move(*c));
  }
  const auto running = [&] {
    int n = 0;
    for (auto& c : starts) n += c.running() ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(wait_until([&] { return running() <= 1; }, 120s)) << running() << " copies still run";
  // Let a copy that got in by mistake get as far as its event loop.
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(running(), 1);
  for (auto& c : starts) {
    if (c.running()) {
      // A loaded machine can take a while to bring the engine up under the
      // sanitizers; a full copy gets to its event loop all the same.
      EXPECT_TRUE(wait_until([&] { return catches_sigterm(c.pid()) || !c.running(); }, 60s) && c.running())
          << "the one copy left is a full one";
      continue;
    }
    EXPECT_EQ(c.status(), std::optional<int>(0));
    const std::string out = read_all(c.stdout_fd());
    EXPECT_TRUE(out == std::string(q72::ALREADY_RUNNING_LINE) + "\n" ||
                out == std::string(q72::ALREADY_RUNNING_UNREACHABLE_LINE) + "\n")
        << out << read_all(c.stderr_fd());
  }
  EXPECT_EQ(q72test::read_file(target), "not a lock");
  const fs::path lock = dir / "q72-instance.lock";
  EXPECT_EQ(fs::symlink_status(lock).type(), fs::file_type::regular);
  EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  for (auto& c : starts) {
    if (!c.running()) continue;
    ASSERT_TRUE(c.kill(SIGTERM));
    EXPECT_EQ(c.wait_for(60s), std::optional<int>(0));
  }
}

TEST_F(AppProcess, SecondStartWhileTheFirstRunsRaisesItAndEndsAtOnce) {
  if constexpr (!has_background_servers<q72::Q72AdBlockService>) {
    GTEST_SKIP() << "the engine does not start its status endpoint yet";
  } else {
    std::string error;
    auto first = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(wait_until([&] { return catches_sigterm(first->pid()); }, 60s)) << "the first copy never got ready";
    ASSERT_TRUE(wait_until([&] { return q72test::run({"curl", "-s", "--noproxy", "*", "-m", "2",
                                                      "http://127.0.0.1:8554/"}) == 0; }, 30s))
        << "the first copy's status endpoint never answered";

    const auto second = q72::run_process({exe()}, 60s);
    ASSERT_EQ(second.outcome, q72::RunResult::Outcome::Exited) << second.error;
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(second.out, "[Q72 Torvel] Zaten çalışıyor, mevcut pencere öne getirildi.\n");
    EXPECT_TRUE(first->running()) << "the second start must leave the first alone";

    ASSERT_TRUE(first->kill(SIGTERM));
    const auto status = first->wait_for(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << read_all(first->stderr_fd());
  }
}

// A running copy whose status endpoint cannot answer the show request (here
// another program holds the port and stays silent) keeps a second start out
// all the same: the second would find the DNS ports taken too, and a guard
// of its own would take the first one's redirect away when it ends.
TEST_F(AppProcess, ACopyWhoseEndpointIsSilentStillKeepsASecondStartOut) {
  ASSERT_TRUE(q72test::is_private_layer("/etc"));
  q72test::write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");  // so the guard redirects
  q72test::run({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"});
  const auto& redirect = q72test::NAT_OUTPUT_REDIRECTED;
  const auto nat_output = q72test::nat_output_rules;
  q72test::ScriptedHttpServer silent(8554, "");

  std::string error;
  auto first = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
  ASSERT_TRUE(first) << error;
  ASSERT_TRUE(wait_until([&] { return catches_sigterm(first->pid()); }, 60s)) << "the first copy never got ready";
  ASSERT_TRUE(wait_until([&] { return nat_output() == redirect; }, 30s)) << "the first copy's guard never came up";

  const auto second = q72::run_process({exe()}, 60s);
  ASSERT_EQ(second.outcome, q72::RunResult::Outcome::Exited) << second.error;
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "[Q72 Torvel] Zaten çalışıyor; çalışan pencereye ulaşılamadı.\n");
  EXPECT_TRUE(first->running());
  EXPECT_EQ(nat_output(), redirect);
  const fs::path lock = home_.path() / ".config" / "q72-vpn-adblocker" / "q72-instance.lock";
  EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(first->kill(SIGTERM));
  const auto status = first->wait_for(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << read_all(first->stderr_fd());
  EXPECT_EQ(nat_output(), q72test::NAT_OUTPUT_EMPTY);

  // The lock ended with its holder: nothing stale keeps the next start out.
  auto next = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
  ASSERT_TRUE(next) << error;
  EXPECT_TRUE(wait_until([&] { return catches_sigterm(next->pid()); }, 60s)) << "the next start did not get in";
  ASSERT_TRUE(next->kill(SIGTERM));
  EXPECT_EQ(next->wait_for(60s), std::optional<int>(0));
}

TEST_F(AppProcess, SigtermCleansUpAndEndsWithCodeZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::string error;
    auto child = q72::ChildProcess::spawn({exe(), "--minimized"}, {}, &error);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(wait_until([&] { return catches_sigterm(child->pid()); }, 60s)) << "the program never got ready";
    const fs::path cfg = config_file(home_.path());
    ASSERT_TRUE(fs::exists(cfg));

    // A stale file on disk: the clean-up must write the settings back over it.
    q72test::write_file(cfg, "{\"stale\": true}");
    ASSERT_TRUE(child->kill(sig));
    const auto status = child->wait_for(30s);
    ASSERT_TRUE(status) << "still running after signal " << sig;
    EXPECT_EQ(*status, 0) << "signal " << sig << "\n" << read_all(child->stderr_fd());

    const auto saved = nlohmann::ordered_json::parse(q72test::read_file(cfg), nullptr, false);
    ASSERT_FALSE(saved.is_discarded()) << "config.json is no longer JSON after signal " << sig;
    EXPECT_FALSE(saved.contains("stale"));
    EXPECT_TRUE(saved.contains("blocked_queries"));
    fs::remove_all(home_.path() / ".config");
  }
}

TEST_F(AppProcess, HelperModeBuildsNoWindowAndNoService) {
  // The flag alone: the helper's own parser refuses the missing action.
  const auto r = q72::run_process({exe(), "--q72-root-helper"}, 60s);
  ASSERT_EQ(r.outcome, q72::RunResult::Outcome::Exited) << r.error;
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_FALSE(r.err.empty());
  EXPECT_FALSE(fs::exists(home_.path() / ".config" / "q72-vpn-adblocker")) << "a helper run built the service";
}

TEST_F(AppProcess, FailedStartIsReportedOnStandardErrorWithCodeOne) {
  // The settings folder cannot be made under a plain file.
  q72test::write_file(home_.path() / "not-a-folder", "x");
  ::setenv("HOME", (home_.path() / "not-a-folder").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_.path() / "not-a-folder" / ".config").c_str(), 1);
  const auto r = q72::run_process({exe()}, 60s);
  ASSERT_EQ(r.outcome, q72::RunResult::Outcome::Exited) << r.error;
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("filesystem_error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not-a-folder"), std::string::npos) << r.err;
  // No start-up log anywhere: a root start must not leave files behind.
  EXPECT_FALSE(fs::exists(q72test::bin_dir() / "Velmora"));
  EXPECT_FALSE(fs::exists(home_.path() / "Velmora"));
}
