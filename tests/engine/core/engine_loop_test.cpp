// The engine loop thread: start-up of its three listeners (in the program
// shape, through the headless engine), start-up of the DNS guard, and the
// stop at clean-up and destruction, in the sandbox.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "common/process.h"
#include "tests/support/service_fixture.h"
#include "tests/support/headless_process.h"
#include "tests/support/dns_probe.h"
#include "tests/support/local_client.h"
#include "tests/support/peers.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string LOCALHOST = "127.0.0.1";
const std::string HEALTH = "_health.q72.internal";

bool health_over_udp() { return !udp_exchange(LOCALHOST, 5354, dns_query(7, HEALTH), 1000ms).empty(); }
bool health_over_tcp() { return !tcp_exchange(LOCALHOST, 5354, dns_query(8, HEALTH), 1000ms).empty(); }
// The leading brace is checked as well as curl's exit code, because without a fail option curl
// also exits with 0 on an HTTP error page.
bool status_answers() {
  std::string out;
  return run({"curl", "-s", "--max-time", "2", "http://127.0.0.1:8554/"}, &out) == 0 && out.starts_with("{");
}

// A socket holding 127.0.0.1:port (TCP listening, or UDP bound).
q72::UniqueFd occupy(int type, uint16_t port) {
  // The port stays taken for as long as the caller keeps the returned descriptor.
  q72::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-fatal failure is used because the fatal gtest assertions cannot appear in a function
  // that returns a value.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ADD_FAILURE() << "cannot bind " << port;
  if (type == SOCK_STREAM) ::listen(fd.get(), 8);
  return fd;
}

using Headless = q72test::HeadlessEngine;

class EngineLoopTest : public ServiceFixture {
 protected:
  void write_config(const std::string& json) {
    std::filesystem::create_directories(config_dir());
    write_file(config_dir() / "config.json", json);
  }
};

TEST_F(EngineLoopTest, ListenerThatCannotOpenPrintsItsLineAndTheOthersServe) {
  // Each row blocks one port and protocol pair. Port 5354 appears twice because UDP and TCP have
  // separate port spaces, so holding one must leave the other able to serve.
  struct Case {
    int type;
    uint16_t port;
    const char* line;
    bool ipc, udp, tcp;  // which still answer
  } cases[] = {
      {SOCK_STREAM, 8554, "[Q72 IPC] Port 8554 başlatılamadı: ", false, true, true},
      {SOCK_DGRAM, 5354, "[Q72 DNS UDP] Port 5354 başlatılamadı: ", true, false, true},
      {SOCK_STREAM, 5354, "[Q72 DNS TCP] Port 5354 başlatılamadı: ", true, true, false},
  };
  write_config(R"({"schema_version": 4, "enabled": false})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Declared before the engine so that it is destroyed after it, which keeps the port blocked
    // for the engine's whole life. It is released before the next row begins.
    q72::UniqueFd taken = occupy(c.type, c.port);
    Headless engine(config_dir());
    ASSERT_TRUE(engine.wait_for_output("q72_headless: servers up")) << engine.output();
    const std::string& out = engine.output();
    const auto at = out.find(c.line);
    ASSERT_NE(at, std::string::npos) << out;
    // Takes the text between the prefix and the end of that line. Both find and strlen count
    // bytes, so the non-ASCII letters in the prefix do not shift the result.
    const std::string error = out.substr(at + std::strlen(c.line), out.find('\n', at) - at - std::strlen(c.line));
    EXPECT_FALSE(error.empty()) << "the line names no error";
    EXPECT_LT(at, out.find("q72_headless: servers up"));
    // The first and last match being at the same position means the phrase occurs exactly once.
    EXPECT_EQ(out.find("başlatılamadı"), out.rfind("başlatılamadı")) << "only one listener failed:\n" << out;
    if (c.ipc) {
      EXPECT_TRUE(status_answers());
    }
    if (c.udp) {
      EXPECT_TRUE(health_over_udp());
    }
    if (c.tcp) {
      EXPECT_TRUE(health_over_tcp());
    }
    EXPECT_EQ(engine.terminate(), 0) << engine.output();
  }
}

TEST_F(EngineLoopTest, HeadlessEngineSavesItsCountersOnSigterm) {
  write_config(R"({"schema_version": 4, "enabled": false, "total_queries": 40})");
  Headless engine(config_dir());
  ASSERT_TRUE(engine.wait_for_output("q72_headless: servers up")) << engine.output();
  // Comparing the whole output also proves that no listener printed a failure line.
  EXPECT_EQ(engine.output(), "q72_headless: servers up\n");
  // Counted even without an upstream to answer them; the health name is not.
  for (int i = 0; i < 3; ++i) udp_exchange(LOCALHOST, 5354, dns_query(static_cast<uint16_t>(i), "n" + std::to_string(i) + ".example"), 300ms);
  EXPECT_TRUE(health_over_tcp());
  EXPECT_EQ(engine.terminate(), 0);
  EXPECT_NE(engine.output().find("q72_headless: stopped"), std::string::npos);
  // The 40 loaded from the settings plus the three example names gives 43. The health query sent
  // over TCP would have made it 44.
  EXPECT_EQ(saved_config()["total_queries"], 43);
}

// Peak resident memory of a process, in KiB (0 when unknown).
long peak_rss_kib(pid_t pid) {
  // VmHWM is the kernel's high-water mark, so a brief spike is caught even if the memory was freed
  // before this read.
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST_F(EngineLoopTest, SettingsFileThatCannotBeReadStartsTheEngineOnDefaults) {
  namespace fs = std::filesystem;
  // Each row plants a settings file that is bad in its own way: too deeply nested, endless, or
  // blocking on open or read.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"nested 100,000 deep",
       [](const fs::path& f) {
         std::string deep;
         // Six bytes per level plus one closing brace each, with the 1 in the middle, makes
         // 700,001 bytes. The file is small, so it is the depth that is being tried.
         for (int i = 0; i < 100000; ++i) deep += "{\"a\": ";
         write_file(f, deep + "1" + std::string(100000, '}'));
       }},
      {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
      {"a FIFO nobody writes to", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous row's leftovers, otherwise its set-aside copy would be counted again
    // below. For the symlink row this removes the link, not the device.
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    c.make(config_dir() / "config.json");
    Headless engine(config_dir());
    ASSERT_TRUE(engine.wait_for_output("q72_headless: servers up")) << engine.output();
    EXPECT_NE(engine.output().find("[Q72 Ayarlar] Ayar dosyası okunamadı ("), std::string::npos) << engine.output();
    std::string status;
    run({"curl", "-s", "--max-time", "2", "http://127.0.0.1:8554/"}, &status);
    EXPECT_NE(status.find(R"("mtu": 1420, )"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("total": 0, "blocked": 0)"), std::string::npos) << status;
    // Nothing of the file was held in memory beyond its cap.
    EXPECT_LT(peak_rss_kib(engine.pid()), 1024 * 1024) << "KiB";
    EXPECT_EQ(engine.terminate(), 0) << engine.output();
    // Read after termination: the file on disk is now a readable one holding the default MTU.
    EXPECT_EQ(saved_config()["mtu_value"], 1420);
    int copies = 0;
    for (const auto& e : fs::directory_iterator(config_dir()))
      copies += e.path().filename().string().rfind("config.json.bad-", 0) == 0 ? 1 : 0;
    // Exactly one entry with the "config.json.bad-" prefix must remain, whichever kind of bad file
    // was planted.
    EXPECT_EQ(copies, 1);
  }
}

TEST_F(EngineLoopTest, CleanupStopsTheLoopAndALaterStartOpensAgain) {
  auto svc = make_service(q72::Platform::Linux, R"({"schema_version": 4, "enabled": false})");
  EXPECT_FALSE(svc->engine_loop_running());
  EXPECT_FALSE(tcp_listening(LOCALHOST, 5354)) << "construction opened a port";
  svc->start_background_servers();
  ASSERT_TRUE(svc->wait_for_servers(5s));
  svc->start_background_servers();  // a second start while the loop runs: nothing
  EXPECT_TRUE(svc->engine_loop_running());
  EXPECT_TRUE(health_over_udp());

  // Leaves one unsaved count behind, so the saved total of 1 below shows that cleanup writes the
  // counters out.
  svc->record_event("counted.example", false);
  const auto t0 = Clock::now();
  svc->cleanup();
  EXPECT_LT(Clock::now() - t0, 4s);
  EXPECT_FALSE(svc->engine_loop_running());
  EXPECT_FALSE(tcp_listening(LOCALHOST, 5354));
  EXPECT_FALSE(tcp_listening(LOCALHOST, 8554));
  EXPECT_FALSE(health_over_udp());
  EXPECT_EQ(saved_config()["total_queries"], 1);
  svc->cleanup();  // harmless the second time

  // A listener that cannot open prints a line, so empty output after the restart means the ports
  // were free again. Capture has to begin before the start call to see such a line.
  testing::internal::CaptureStdout();
  svc->start_background_servers();
  ASSERT_TRUE(svc->wait_for_servers(5s));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the stopped listeners still held their ports";
  EXPECT_TRUE(health_over_udp());
  EXPECT_TRUE(health_over_tcp());
  EXPECT_TRUE(status_answers());
}

TEST_F(EngineLoopTest, DestroyedServiceEndsItsLoopWithWorkInFlight) {
  // Every DoH address swallows connection attempts: forwarded names stay in
  // resolution while the service goes away.
  for (const char* ip : {"1.1.1.1", "9.9.9.9", "1.0.0.1", "149.112.112.112"}) add_lo_address(ip);
  // DROP sends nothing back, so a connection attempt keeps waiting. A rejecting rule would fail it
  // at once and leave no work in flight.
  run_ok({"iptables", "-w", "5", "-A", "OUTPUT", "-p", "tcp", "--dport", "443", "-j", "DROP"});
  // Taken before the service exists and compared after the inner scope closes, when the test's own
  // client sockets are gone too.
  const int fds_before = open_fd_count();
  {
    auto svc = make_service(q72::Platform::Linux,
                            R"({"schema_version": 4, "enabled": false, "dns_profile": "CLOUDFLARE_QUAD9_FAILOVER"})");
    svc->start_background_servers();
    ASSERT_TRUE(svc->wait_for_servers(5s));
    // The 1 ms timeout is there to send the query and move on, not to get an answer.
    udp_exchange(LOCALHOST, 5354, dns_query(1, "udp.example"), 1ms);
    auto tcp = tcp_connect(LOCALHOST, 5354);
    send_all(tcp.get(), tcp_frame(dns_query(2, "tcp.example")));
    // Connects and sends no request, so the status listener is left with an idle client during
    // shutdown.
    auto silent_status = tcp_connect(LOCALHOST, 8554);
    // Gives the loop time to pick up all three clients before the service is destroyed.
    std::this_thread::sleep_for(300ms);
    const auto t0 = Clock::now();
    // Destroyed while both TCP clients are still open, so the stop cannot depend on the peers
    // hanging up first. The 4 s bound catches a destructor that waits for the stalled resolutions.
    svc.reset();
    EXPECT_LT(Clock::now() - t0, 4s);
  }
  // Deleting by specification needs the same match arguments as the rule that was added.
  run({"iptables", "-w", "5", "-D", "OUTPUT", "-p", "tcp", "--dport", "443", "-j", "DROP"});
  EXPECT_EQ(open_fd_count(), fds_before) << "a socket of the loop outlived the service";
}

TEST_F(EngineLoopTest, GuardStartsWithTheServersOnlyWhenProtectionIsOn) {
  // Shortened so that the guard's start falls well inside the one-second wait below.
  guard_timings.startup_delay = 10ms;
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // The pid file is the evidence that the guard ran, so one from an earlier run must not be
    // there to be mistaken for it.
    std::filesystem::remove(guard_state() / "pid");
    root_helper_cmd = guard_cmd({"ready"});
    auto svc = make_service(q72::Platform::Linux,
                            std::string(R"({"schema_version": 4, "enabled": )") + (enabled ? "true" : "false") + "}");
    svc->start_background_servers();
    ASSERT_TRUE(svc->wait_for_servers(5s));
    // A fixed wait is needed because the disabled case checks that something does not happen, and
    // there is no event to wait for.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(std::filesystem::exists(guard_state() / "pid"), enabled);
    // Collected so that a failed expectation shows which commands ran and what they wrote to
    // stderr.
    std::string commands;
    for (const auto& log : svc->command_logs_snapshot()) commands += log.command + ": " + log.stderr_text + "\n";
    EXPECT_EQ(owners(*svc).protection().is_running(), enabled) << commands;
  }
}

}  // namespace
}  // namespace q72test
