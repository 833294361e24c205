// The real program scan, termination and self-test, against processes and
// sockets this test starts itself inside its own network namespace. Nothing
// outside the namespace is listed, and only the test's own children are ever
// signalled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "common/process.h"
#include "common/text_util.h"
#include "engine/filter/builtin_domains.h"
#include "engine/monitor/process_inspector.h"
#include "tests/support/dns_probe.h"
#include "tests/support/real_app_scan.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace {

using q72::ChildProcess;
using q72::ProcessInspector;
using q72::ScannedApp;
using q72test::TEST_SOCKET_LISTING_LIMIT;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens the sockets named by its arguments, says "ready" and holds them
// until its input closes:
//   tcp SRC DST PORT   a listener on DST:PORT (shared), a client from SRC, the accepted end
//   udp SRC DST PORT   a UDP socket from SRC connected to DST:PORT
constexpr const char* SOCKET_HOLDER = R"py(
import socket, sys
args = sys.argv[1:]
keep, listeners = [], {}
def fam(a): return socket.AF_INET6 if ':' in a else socket.AF_INET
while args:
    kind, src, dst, port = args[:4]; args = args[4:]; port = int(port)
    if kind == 'tcp':
        l = listeners.get((dst, port))
        if l is None:
            l = socket.socket(fam(dst), socket.SOCK_STREAM)
            l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            l.bind((dst, port)); l.listen(8); listeners[(dst, port)] = l
        c = socket.socket(fam(dst), socket.SOCK_STREAM); c.bind((src, 0)); c.connect((dst, port))
        a, _ = l.accept(); keep += [c, a]
    else:
        u = socket.socket(fam(dst), socket.SOCK_DGRAM); u.bind((src, 0)); u.connect((dst, port)); keep.append(u)
print('ready', flush=True)
sys.stdin.read()
)py";

class MonitorSandboxTest : public q72test::ServiceFixture {
 protected:
  static void SetUpTestSuite() {
    for (const char* a : {"10.0.0.5/32", "1.1.1.1/32", "9.9.9.9/32", "140.82.1.1/32"}) {
      q72test::run({"ip", "addr", "add", a, "dev", "lo"});
    }
  }

  // Starts the socket holder under the given program name (a link to the
  // Python interpreter, so the kernel reports that name) and waits for it.
  ChildProcess start_holder(const std::string& program, const std::vector<std::string>& sockets) {
    // The interpreter itself, past any wrapper script on PATH.
    const fs::path interpreter = fs::canonical(fs::exists("/usr/bin/python3") ? fs::path("/usr/bin/python3")
                                                                                : fs::path(q72::find_program("python3")));
    const fs::path link = links_.path() / program;
    fs::create_symlink(interpreter, link);
    std::vector<std::string> argv{link.string(), "-c", SOCKET_HOLDER};
    argv.insert(argv.end(), sockets.begin(), sockets.end());
    q72::SpawnOptions o;
    o.pipe_stdin = true;
    o.capture_stderr = false;
    std::string error;
    auto child = ChildProcess::spawn(argv, o, &error);
    if (!child) ADD_FAILURE() << error;
    std::string line;
    char c;
    while (child && line.size() < 64 && ::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    EXPECT_EQ(line, "ready") << program;
    return std::move(*child);
  }

  // A stand-in `ss` with this script, first on PATH until the test ends.
  void put_ss_first_on_path(const std::string& script) {
    q72test::write_file(links_.path() / "ss", script);
    fs::permissions(links_.path() / "ss", fs::perms::owner_all);
    ::setenv("PATH", (links_.path().string() + ":" + std::getenv("PATH")).c_str(), 1);
  }

  q72test::TempDir links_;
};

const ScannedApp* find_row(const std::vector<ScannedApp>& rows, const std::string& name) {
  for (const auto& r : rows) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

std::set<std::string> endpoints_without_ports(const ScannedApp& a) {
  std::set<std::string> out;
  for (const auto& e : a.remote_endpoints) out.insert(e.substr(0, e.rfind(':')));
  return out;
}

TEST_F(MonitorSandboxTest, RealScanAndPollFindTheTestsOwnSockets) {
  ASSERT_TRUE(q72test::in_own_network_namespace());
  auto py = start_holder("python3", {"tcp", "10.0.0.5", "1.1.1.1", "443",  //
                                     "udp", "10.0.0.5", "9.9.9.9", "53",   //
                                     "tcp", "127.0.0.1", "127.0.0.1", "8080", "tcp", "::1", "::1", "8081"});
  auto web = start_holder("webfetch", {"tcp", "10.0.0.5", "140.82.1.1", "443"});
  auto hidden = start_holder("agy-sync", {"tcp", "10.0.0.5", "1.1.1.1", "444"});

  const auto rows =
      ProcessInspector::scan_active_apps({{"Webfetch", 3}, {"Eski Program", 1}}, TEST_SOCKET_LISTING_LIMIT);
  ASSERT_EQ(rows.size(), 3u);
  const ScannedApp& p = rows[0];
  EXPECT_EQ(p.name, "Python3 Servisi");
  EXPECT_EQ(p.raw_name, "python3");
  EXPECT_EQ(p.active_connections, 7);
  EXPECT_EQ(p.pids_list, (std::vector<std::string>{std::to_string(py.pid())}));
  EXPECT_EQ(p.protocols_str, "TCP/UDP");
  EXPECT_EQ(p.remote_ips_list, (std::vector<std::string>{"1.1.1.1", "10.0.0.5", "9.9.9.9", "::1"}));
  EXPECT_EQ(endpoints_without_ports(p),
            (std::set<std::string>{"TCP -> 1.1.1.1 -> one.one.one.one (Cloudflare DNS)",
                                   "TCP -> 10.0.0.5 (Yerel Ağ / Ağ Geçidi)", "UDP -> 9.9.9.9 -> quad9.net (Quad9 DNS)",
                                   "TCP -> ::1 (Yerel Servis)"}));
  EXPECT_EQ(p.remote_endpoints.size(), 5u) << "two IPv6 loopback peers on two ports";
  EXPECT_EQ(p.sample_remote, "1.1.1.1 -> one.one.one.one (Cloudflare DNS)");

  const ScannedApp& w = rows[1];
  EXPECT_EQ(w.name, "Webfetch");
  EXPECT_EQ(w.active_connections, 2);
  EXPECT_EQ(w.blocked_count, 3);
  EXPECT_EQ(w.pids_list, (std::vector<std::string>{std::to_string(web.pid())}));
  EXPECT_EQ(w.remote_ips_list, (std::vector<std::string>{"10.0.0.5", "140.82.1.1"}));
  EXPECT_EQ(rows[2].name, "Eski Program");
  EXPECT_EQ(rows[2].active_connections, 0);
  EXPECT_EQ(find_row(rows, "Agy-sync"), nullptr);

  // The service's own poll runs the same scan and logs each pair once.
  app_scanner = q72test::real_app_scanner();
  auto svc = make_service(q72::Platform::Linux, R"({"blacklist": ["quad9.net"]})");
  const auto logs = svc->logs_snapshot();
  ASSERT_EQ(logs.size(), 6u);
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& e : logs) {
    pairs.insert({e.app_name, e.domain});
    EXPECT_EQ(e.is_blocked, e.domain == "9.9.9.9 -> quad9.net (Quad9 DNS)") << e.domain;
  }
  EXPECT_EQ(pairs.count({"Python3 Servisi", "::1 (Yerel Servis)"}), 1u);
  EXPECT_EQ(pairs.count({"Webfetch", "140.82.1.1 -> github.com (GitHub)"}), 1u);
  svc->poll_live_connections();
  EXPECT_EQ(svc->logs_snapshot().size(), 6u);

  for (auto* c : {&py, &web, &hidden}) c->close_stdin();
  for (auto* c : {&py, &web, &hidden}) EXPECT_EQ(c->wait_for(std::chrono::seconds(10)), 0);
}

// ss writes an IPv6 peer in brackets; the filter is asked about the address
// itself, so an address on the block list is judged blocked.
TEST_F(MonitorSandboxTest, AnIpv6PeerOnTheBlockListIsJudgedByItsAddress) {
  for (const char* a : {"2001:db8::5/128", "2001:db8::7/128"}) {
    q72test::run_ok({"ip", "-6", "addr", "add", a, "dev", "lo", "nodad"});
  }
  auto holder = start_holder("v6fetch", {"tcp", "2001:db8::5", "2001:db8::7", "443"});

  const auto rows = ProcessInspector::scan_active_apps({}, TEST_SOCKET_LISTING_LIMIT);
  const ScannedApp* r = find_row(rows, "V6fetch");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->remote_ips_list, (std::vector<std::string>{"2001:db8::5", "2001:db8::7"}));

  app_scanner = q72test::real_app_scanner();
  auto svc = make_service(q72::Platform::Linux, R"({"blacklist": ["2001:db8::7"]})");
  const auto verdict = owners(*svc).filter_engine().check_domain("2001:db8::7");
  ASSERT_TRUE(verdict.first);
  std::map<std::string, std::pair<bool, std::string>> seen;
  for (const auto& e : svc->logs_snapshot()) {
    if (e.app_name == "V6fetch") seen[e.domain] = {e.is_blocked, e.reason};
  }
  ASSERT_EQ(seen.count("2001:db8::7"), 1u);
  EXPECT_EQ(seen["2001:db8::7"], verdict) << seen["2001:db8::7"].second;
  ASSERT_EQ(seen.count("2001:db8::5"), 1u);
  EXPECT_FALSE(seen["2001:db8::5"].first);

  holder.close_stdin();
  EXPECT_EQ(holder.wait_for(std::chrono::seconds(10)), 0);
}

TEST_F(MonitorSandboxTest, AFailingListingLeavesOnlyHistoryRows) {
  put_ss_first_on_path("#!/bin/sh\necho 'tcp ESTAB 0 0 a:1 1.1.1.1:2 users:((\"x\",pid=1,fd=1))'\nexit 3\n");
  const auto rows = ProcessInspector::scan_active_apps({{"Eski Program", 2}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Eski Program");
}

// The first poll runs beside the start: a listing that takes its time (an
// `ss` held until the test lets it go) keeps neither the listeners nor their
// answers waiting, and what it lists still reaches the log once it ends.
TEST_F(MonitorSandboxTest, TheEngineAnswersWhileTheFirstListingIsStillHeld) {
  const fs::path started = links_.path() / "listing-started";
  const fs::path release = links_.path() / "listing-released";
  put_ss_first_on_path("#!/bin/sh\n: > '" + started.string() + "'\nwhile [ ! -e '" + release.string() +
                       "' ]; do sleep 0.02; done\n"
                       "echo 'Netid State Recv-Q Send-Q Local Address:Port Peer Address:Port Process'\n"
                       "echo 'tcp ESTAB 0 0 10.0.0.5:40000 140.82.1.1:443 users:((\"webfetch\",pid=4242,fd=3))'\n");
  // Longer than anything below may take, so only the test ends the listing.
  app_scanner = q72test::real_app_scanner(10min);
  await_initial_poll = false;
  root_helper_cmd = guard_cmd({"ready"});  // protection stays on, so the name below is blocked
  auto svc = make_service(q72::Platform::Linux, R"({"blacklist": ["held.example"]})");
  // Lets the listing go however the test ends, before the service waits for it.
  struct Release {
    fs::path file;
    ~Release() { q72test::write_file(file, ""); }
  } const release_at_end{release};

  svc->start_background_servers();
  ASSERT_TRUE(svc->dns_listeners_open(30s));
  ASSERT_TRUE(q72test::eventually([&] { return fs::exists(started); }, 60s)) << "the first listing never started";
  q72test::DnsReply reply;
  ASSERT_TRUE(q72test::eventually(
      [&] {
        const std::string query = q72test::dns_query(7, "held.example");
        reply = q72test::parse_dns_reply(q72test::udp_exchange("127.0.0.1", 5354, query));
        return reply.parsed;
      },
      30s));
  EXPECT_EQ(reply.addresses, std::vector<std::string>{"0.0.0.0"});
  EXPECT_FALSE(svc->wait_for_initial_poll(0ms)) << "the listing is still held";

  q72test::write_file(release, "");
  ASSERT_TRUE(svc->wait_for_initial_poll(60s));
  const auto logs = svc->logs_snapshot();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const q72::TrafficLogEntry& e) {
                            return e.app_name == "Webfetch" && e.domain == "140.82.1.1 -> github.com (GitHub)";
                          }),
            1);
}

TEST_F(MonitorSandboxTest, TerminationSignalsTheListedChildAndLogsTheKill) {
  auto svc = make_service();
  std::string error;
  auto child = ChildProcess::spawn({"sleep", "30"}, q72::SpawnOptions{}, &error);
  ASSERT_TRUE(child) << error;
  const std::string pid = std::to_string(child->pid());
  // Above every pid_max Linux allows, so no process can own it.
  const std::string gone = "99999999";

  const auto r = svc->terminate_app_processes("Sleep", {pid, gone});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "'Sleep' sürecine (PID: " + pid + ") sonlandırma sinyali gönderildi.");
  EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), -15);
  const auto cmd = svc->command_logs_snapshot().front();
  EXPECT_EQ(cmd.action_name, "Uygulama Sonlandır (Sleep)");
  EXPECT_EQ(cmd.command, "kill -15 " + pid + " " + gone);
  EXPECT_NE(cmd.returncode, 0) << "the vanished PID makes kill fail, which changes nothing";

  const auto none = svc->terminate_app_processes("Sleep", {gone});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, "Süreç sonlandırılamadı: PID " + gone + ": No such process");
}

TEST_F(MonitorSandboxTest, SelfTestRecordsTenNamesAndLogsItsSummary) {
  const std::string allowed(q72::SELF_TEST_DOMAINS[0]);
  auto svc = make_service(q72::Platform::Linux, R"({"dns_profile": "CLOUDFLARE_QUAD9_FAILOVER", "whitelist": [")" +
                                                    allowed + R"("]})");
  const int notified_before = notified();
  const long long total_before = owners(*svc).stats().total_queries();

  const q72::SelfTestReport rep = svc->run_self_test();
  EXPECT_EQ(rep.tested, 10);
  EXPECT_EQ(rep.blocked, 9);
  EXPECT_DOUBLE_EQ(rep.latency_ms, 0.0) << "no resolver listens yet";
  std::vector<std::string> want_lines;
  for (size_t i = 1; i < q72::SELF_TEST_DOMAINS.size(); ++i) {
    const std::string name(q72::SELF_TEST_DOMAINS[i]);
    want_lines.push_back("[ENGELLENDİ] " + name + " -> " + owners(*svc).filter_engine().check_domain(name).second);
  }
  EXPECT_EQ(rep.unblocked_summary, q72::join(want_lines, "\n"));

  EXPECT_EQ(owners(*svc).stats().total_queries(), total_before + 10);
  EXPECT_EQ(svc->app_blocked_counts_snapshot().at("Q72 Torvel Testi"), 9);
  const auto logs = svc->logs_snapshot();
  ASSERT_GE(logs.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(logs[9 - i].domain, q72::SELF_TEST_DOMAINS[i]);
    EXPECT_EQ(logs[9 - i].protocol, "DNS Torvel Testi");
    EXPECT_EQ(logs[9 - i].app_name, "Q72 Torvel Testi");
    EXPECT_EQ(logs[9 - i].is_blocked, i != 0);
  }
  EXPECT_EQ(logs[9].reason, owners(*svc).filter_engine().check_domain(allowed).second);

  const auto cmd = svc->command_logs_snapshot().front();
  EXPECT_EQ(cmd.action_name, "Torvel ve DNS Öz-Testi");
  EXPECT_EQ(cmd.command, "echo Engellenen: 9/10, DNS Gecikmesi: —");
  EXPECT_EQ(cmd.stdout_text, "Engellenen: 9/10, DNS Gecikmesi: —");
  EXPECT_EQ(notified() - notified_before, 2) << "once by the command runner, once by the test";

  // The program scan now lists the test's name as a program without sockets.
  const auto rows = ProcessInspector::scan_active_apps(svc->app_blocked_counts_in_order());
  const ScannedApp* hist = find_row(rows, "Q72 Torvel Testi");
  ASSERT_NE(hist, nullptr);
  EXPECT_EQ(hist->blocked_count, 9);
  EXPECT_EQ(hist->protocols_str, "DNS/HTTPS");

  // With still no resolver answering, a second run right after reports the
  // latency stored before and records its ten names again.
  owners(*svc).resolver().set_last_latency_ms(12.5);
  const q72::SelfTestReport second = svc->run_self_test();
  EXPECT_DOUBLE_EQ(second.latency_ms, 12.5);
  EXPECT_EQ(svc->command_logs_snapshot().front().command, "echo Engellenen: 9/10, DNS Gecikmesi: 12.5 ms");
  EXPECT_EQ(owners(*svc).stats().total_queries(), total_before + 20);
  EXPECT_GE(svc->logs_snapshot().size(), 20u);
}

}  // namespace
