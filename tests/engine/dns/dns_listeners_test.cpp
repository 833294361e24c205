// The local resolver's UDP and TCP front ends on 127.0.0.1:5354, driven by
// real clients (kdig, dnsperf, raw sockets) inside the sandbox, with dnsdist
// playing the DoH resolver on 1.1.1.1.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/core/in_flight_limit.h"
#include "tests/support/service_fixture.h"
#include "tests/engine/dns/run_coro.h"
#include "tests/engine/dns/scripted_dns_server.h"
#include "tests/support/dns_probe.h"
#include "tests/support/local_client.h"
#include "tests/support/peers.h"
#include "tests/support/service_owners.h"
#include "tests/support/trusted_ca_suite.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t DNS_PORT = 5354;
const std::string LOCALHOST = "127.0.0.1";
const std::string HEALTH = "_health.q72.internal";

class DnsListenersTest : public TrustedCaSuite<ServiceFixture> {
 protected:

  // The engine with its servers up; protection off, so no DNS guard starts
  // and every name is forwarded, to the profile whose first DoH address is
  // 1.1.1.1.
  std::unique_ptr<q72::Q72AdBlockService> start_engine() {
    auto svc = make_service(q72::Platform::Linux,
                            R"({"schema_version": 4, "enabled": false, "dns_profile": "CLOUDFLARE_QUAD9_FAILOVER"})");
    svc->start_background_servers();
    EXPECT_TRUE(svc->wait_for_servers(5s));
    return svc;
  }

  // dnsdist on 1.1.1.1 answers every name with TTL 60 and one with TTL 5;
  // the cache's clock is the test's.
  std::unique_ptr<q72::Q72AdBlockService> start_engine_with_cache_clock() {
    adjust_options = [clock = cache_now_](q72::ServiceOptions& so) { so.cache_clock = [clock] { return clock->load(); }; };
    return start_engine();
  }
  static DnsdistOptions ttl_options() {
    DnsdistOptions o;
    o.extra_lua = "addAction(QNameRule('short.example.test.'), SpoofAction({'192.0.2.5'}, {ttl=5}))\n";
    return o;
  }
  void advance_cache_clock(double s) { cache_now_->store(cache_now_->load() + s); }
  std::shared_ptr<std::atomic<double>> cache_now_ = std::make_shared<std::atomic<double>>(5000.0);
};

struct KdigAnswer {
  std::vector<std::string> ttls;
  std::string output;
};

// One kdig exchange with the engine (transport "+notcp" or "+tcp"): the
// TTLs of its answer records.
KdigAnswer kdig(const std::string& name, const std::string& transport) {
  KdigAnswer a;
  a.output = run_ok({"kdig", "@127.0.0.1", "-p", "5354", "+retry=0", "+time=3", transport, name, "A"}, 20);
  std::istringstream lines(a.output);
  std::string line;
  bool in_answer = false;
  while (std::getline(lines, line)) {
    if (line.rfind(";; ANSWER SECTION", 0) == 0) {
      in_answer = true;
    } else if (line.empty() || line.rfind(";;", 0) == 0) {
      in_answer = false;
    } else if (in_answer) {
      std::istringstream f(line);
      std::string owner, ttl;
      f >> owner >> ttl;
      a.ttls.push_back(ttl);
    }
  }
  return a;
}

uint16_t reply_id(const std::string& m) {
  return m.size() < 2 ? 0 : static_cast<uint16_t>((static_cast<unsigned char>(m[0]) << 8) | static_cast<unsigned char>(m[1]));
}

// One framed answer from a TCP connection, or "" when none came.
std::string read_framed(int fd, std::chrono::milliseconds limit = 2000ms) {
  const ReadResult head = read_for(fd, 2, limit);
  if (head.data.size() < 2) return "";
  const std::size_t len = (static_cast<unsigned char>(head.data[0]) << 8) | static_cast<unsigned char>(head.data[1]);
  return read_for(fd, len, limit).data;
}

TEST_F(DnsListenersTest, HealthNameAnsweredOverUdpAndTcp) {
  auto svc = start_engine();
  struct Case {
    const char* type;
    const char* transport;
    const char* address;
  } cases[] = {{"A", "+notcp", "127.0.0.1"}, {"AAAA", "+notcp", "::1"}, {"A", "+tcp", "127.0.0.1"},
               {"AAAA", "+tcp", "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.transport);
    const std::string out = run_ok({"kdig", "@127.0.0.1", "-p", "5354", "+noall", "+answer", "+time=2", "+retry=0",
                                    c.transport, HEALTH, c.type});
    std::istringstream fields(out);
    std::string name, ttl, cls, type, address;
    fields >> name >> ttl >> cls >> type >> address;
    EXPECT_EQ(name, HEALTH + ".") << out;
    EXPECT_EQ(ttl, "10");
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(address, c.address);
  }
}

TEST_F(DnsListenersTest, PipelinedTcpQueriesAreAnsweredInOrderTheHealthNameAtOnce) {
  DnsdistPeer doh(ca_);  // 1.1.1.1, every name answered with 93.184.216.34
  auto svc = start_engine();
  auto conn = tcp_connect(LOCALHOST, DNS_PORT);
  ASSERT_TRUE(conn);
  // The forwarded name takes a DoH round trip; the health name is answered
  // meanwhile, the query behind it (a cache hit by its turn) only after it.
  ASSERT_TRUE(send_all(conn.get(), tcp_frame(dns_query(0x0101, "example.com")) +
                                       tcp_frame(dns_query(0x0202, HEALTH)) +
                                       tcp_frame(dns_query(0x0303, "example.com", QTYPE_A))));
  const DnsReply first = parse_dns_reply(read_framed(conn.get()));
  const DnsReply second = parse_dns_reply(read_framed(conn.get()));
  const DnsReply third = parse_dns_reply(read_framed(conn.get()));
  EXPECT_EQ(first.id, 0x0202);
  EXPECT_EQ(first.addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(second.id, 0x0101);
  EXPECT_EQ(second.addresses, std::vector<std::string>{"93.184.216.34"});
  EXPECT_EQ(third.id, 0x0303);
  EXPECT_EQ(third.addresses, std::vector<std::string>{"93.184.216.34"});

  // Queries that need no upstream keep their order, and the connection goes
  // on serving.
  ASSERT_TRUE(send_all(conn.get(), tcp_frame(dns_query(0x0404, "example.com")) +
                                       tcp_frame(dns_query(0x0505, HEALTH, QTYPE_AAAA))));
  EXPECT_EQ(reply_id(read_framed(conn.get())), 0x0404);
  const DnsReply last = parse_dns_reply(read_framed(conn.get()));
  EXPECT_EQ(last.id, 0x0505);
  EXPECT_EQ(last.addresses, std::vector<std::string>{"::1"});
}

TEST_F(DnsListenersTest, UdpDatagramWithoutAQuestionGetsNothing) {
  auto svc = start_engine();
  const std::string health = dns_query(0x0505, HEALTH);
  EXPECT_EQ(udp_exchange(LOCALHOST, DNS_PORT, health.substr(0, 11), 500ms), "") << "11 bytes";
  EXPECT_EQ(udp_exchange(LOCALHOST, DNS_PORT, health.substr(0, 12), 500ms), "") << "a bare header";
  EXPECT_EQ(reply_id(udp_exchange(LOCALHOST, DNS_PORT, health)), 0x0505) << "the endpoint stopped serving";
}

TEST_F(DnsListenersTest, TcpLengthPrefixOutsideTheBoundsClosesTheConnection) {
  auto svc = start_engine();
  const auto prefix = [](std::size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; };
  for (std::size_t len : {0u, 11u, 4097u, 65535u}) {
    SCOPED_TRACE(len);
    auto conn = tcp_connect(LOCALHOST, DNS_PORT);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(send_all(conn.get(), prefix(len)));
    const ReadResult r = read_for(conn.get(), 1, 1000ms);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.data, "");
  }

  // 4096 is the largest query read: the health question, padded behind it.
  std::string padded = dns_query(0x0606, HEALTH);
  padded.resize(4096, '\0');
  auto conn = tcp_connect(LOCALHOST, DNS_PORT);
  ASSERT_TRUE(send_all(conn.get(), tcp_frame(padded)));
  EXPECT_EQ(reply_id(read_framed(conn.get())), 0x0606);

  // 12 is the smallest: the connection waits for those 12 bytes, and a bare
  // header then gets no answer, which ends the connection.
  auto small = tcp_connect(LOCALHOST, DNS_PORT);
  ASSERT_TRUE(send_all(small.get(), prefix(12)));
  EXPECT_FALSE(read_for(small.get(), 1, 500ms).closed) << "prefix 12 was refused";
  ASSERT_TRUE(send_all(small.get(), dns_query(0x0707, HEALTH).substr(0, 12)));
  const ReadResult r = read_for(small.get(), 1, 1000ms);
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.data, "");
}

// Every DoH address of the profile is on lo but swallows connection
// attempts, so a forwarded name stays in resolution for seconds.
class SilentResolvers {
 public:
  SilentResolvers() {
    for (const char* ip : {"1.1.1.1", "9.9.9.9", "1.0.0.1", "149.112.112.112"}) add_lo_address(ip);
    run_ok({"iptables", "-w", "5", "-A", "OUTPUT", "-p", "tcp", "--dport", "443", "-j", "DROP"});
  }
  ~SilentResolvers() { run({"iptables", "-w", "5", "-D", "OUTPUT", "-p", "tcp", "--dport", "443", "-j", "DROP"}); }
};

// Upstream connections still being tried (SYN sent, port 443): one per
// forwarded query in its first seconds, gone as soon as its query ends.
int upstream_attempts() {
  std::istringstream table(read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column header
  int n = 0;
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (remote.ends_with(":01BB") && state == "02") ++n;
  }
  return n;
}

// A full listener makes room for a newcomer by closing the connection it has
// held longest, whatever that one does: waiting on an upstream for its query
// too, whose upstream work then ends with it.
TEST_F(DnsListenersTest, AFullTcpListenerClosesTheConnectionHeldLongestWhateverItDoes) {
  SilentResolvers silent;  // a forwarded name stays in resolution for seconds
  server_limits.max_dns_tcp_clients = 2;
  auto svc = start_engine();
  const auto health = [](int fd, uint16_t id) {
    return send_all(fd, tcp_frame(dns_query(id, HEALTH))) && reply_id(read_framed(fd)) == id;
  };
  const auto still_open = [](int fd) { return !read_for(fd, 1, 300ms).closed; };

  auto resolving = tcp_connect(LOCALHOST, DNS_PORT);
  ASSERT_TRUE(send_all(resolving.get(), tcp_frame(dns_query(0x0801, "slow1.example"))));
  ASSERT_TRUE(eventually([] { return upstream_attempts() == 1; }, 2s));
  // Its query waits on the upstream; the health name on the same connection
  // does not.
  EXPECT_TRUE(health(resolving.get(), 0x0802)) << "the health name waited behind a slow query";
  auto idle = tcp_connect(LOCALHOST, DNS_PORT);
  std::this_thread::sleep_for(100ms);

  auto third = tcp_connect(LOCALHOST, DNS_PORT);
  EXPECT_TRUE(health(third.get(), 0x0803)) << "the newcomer was turned away";
  EXPECT_TRUE(read_for(resolving.get(), 1, 1000ms).closed) << "the connection held longest was kept";
  EXPECT_TRUE(eventually([] { return upstream_attempts() == 0; }, 2s)) << "its upstream work went on";
  EXPECT_TRUE(still_open(idle.get()));

  auto fourth = tcp_connect(LOCALHOST, DNS_PORT);
  EXPECT_TRUE(health(fourth.get(), 0x0804));
  EXPECT_TRUE(read_for(idle.get(), 1, 1000ms).closed) << "the idle connection was kept";
  EXPECT_TRUE(still_open(third.get()));
  EXPECT_TRUE(still_open(fourth.get()));
}

// Every place held by local clients that sit idle or ask once every few
// seconds: a real client still gets its answer.
TEST_F(DnsListenersTest, HeldTcpAndStatusPlacesDoNotKeepOutARealClient) {
  auto svc = start_engine();
  std::vector<q72::UniqueFd> holders;
  for (int i = 0; i < 64; ++i) holders.push_back(tcp_connect(LOCALHOST, DNS_PORT));
  for (int i = 0; i < 16; ++i) holders.push_back(tcp_connect(LOCALHOST, 8554));
  std::this_thread::sleep_for(300ms);
  // Half of the DNS holders ask now and then, keeping within the idle limit.
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(send_all(holders[i].get(), tcp_frame(dns_query(static_cast<uint16_t>(0x2000 + i), HEALTH))));
    ASSERT_EQ(reply_id(read_framed(holders[i].get())), 0x2000 + i);
  }

  const std::string out = run_ok({"kdig", "@127.0.0.1", "-p", "5354", "+tcp", "+short", "+time=2", "+retry=0",
                                  HEALTH, "A"});
  EXPECT_EQ(out, "127.0.0.1\n");
  const std::string status =
      run_ok({"curl", "-s", "--noproxy", "*", "--max-time", "2", "http://127.0.0.1:8554/status"});
  EXPECT_EQ(status.rfind("{\"running\": false, ", 0), 0u) << status;
  EXPECT_EQ(reply_id(udp_exchange(LOCALHOST, DNS_PORT, dns_query(0x0c0c, HEALTH))), 0x0c0c);
}

// At the cap the oldest query that may give way does so once it has waited
// longer than a round trip, so fresh queries still go upstream while slow
// ones hold every place (which of them give way, and when, is for
// in_flight_limit_test). What needs no upstream needs no place at all.
TEST_F(DnsListenersTest, AtTheUdpCapASlowQueryGivesWayToAFreshOne) {
  // Names under slow-a.test and slow-b.test (two domains: one domain alone
  // gets no more than a quarter of the places) reach a server that never
  // answers them; every other name is answered at once.
  const ScriptedDnsServer backend(
      LOCALHOST,
      [](const std::string& query, int) -> std::vector<ScriptedReply> {
        if (parse_dns_reply(query).question.find(".slow-") != std::string::npos) return {};
        return {{0ms, a_reply_to(query, 93, 184, 216, 34)}};
      },
      {}, 5301);
  DnsdistOptions upstream;
  upstream.upstream = "127.0.0.1:5301";
  upstream.extra_lua = "setUDPTimeout(30)";
  DnsdistPeer doh(ca_, upstream);
  server_limits.max_udp_in_flight = 2;
  auto svc = start_engine();
  const auto ask = [](uint16_t id, const std::string& name, std::chrono::milliseconds limit) {
    return parse_dns_reply(udp_exchange(LOCALHOST, DNS_PORT, dns_query(id, name), limit));
  };

  const auto t0 = std::chrono::steady_clock::now();
  ask(0x1001, "one.slow-a.test", 1ms);  // sent and left
  ask(0x1002, "two.slow-b.test", 1ms);
  ASSERT_TRUE(eventually([&] { return backend.udp_queries() >= 2; }, 5s)) << "the slow queries did not go upstream";
  // Answered on the receive path, so a full cap does not hold it back.
  EXPECT_EQ(ask(0x1003, HEALTH, 1000ms).id, 0x1003);

  // Both slow queries are still waiting on their upstream.
  std::this_thread::sleep_until(t0 + q72::InFlightLimit::JOSTLE_AFTER + 200ms);
  for (uint16_t id : {0x1005, 0x1006}) {
    const DnsReply fresh = ask(id, "fresh" + std::to_string(id) + ".example", 1000ms);
    EXPECT_EQ(fresh.id, id) << "a fresh query was kept from its upstream by slow ones";
    EXPECT_EQ(fresh.addresses, std::vector<std::string>{"93.184.216.34"});
  }
}

// Under a flood every place of the caps may hold a socket of its own (a
// plain-DNS fallback): a desktop's soft descriptor limit of 1,024 must not
// leave the engine unable to open sockets then, so the start raises it
// within the hard limit.
TEST_F(DnsListenersTest, StartMakesRoomForASocketPerPlaceOfTheCaps) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit desktop = before;
  desktop.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
  auto svc = start_engine();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  const q72::ServerLimits caps;
  const rlim_t places = caps.max_udp_in_flight + 2 * caps.max_dns_tcp_clients + caps.max_ipc_clients;
  EXPECT_GT(after.rlim_cur, std::min<rlim_t>(places, before.rlim_max - 1));
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

// A question of raw labels (any length byte the parser reads as a label),
// with an EDNS OPT record when asked.
std::string raw_query(uint16_t id, const std::vector<std::string>& labels, uint16_t qtype, bool edns = false) {
  std::string q{static_cast<char>(id >> 8), static_cast<char>(id & 0xFF), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0,
                static_cast<char>(edns ? 1 : 0)};
  for (const auto& l : labels) {
    q.push_back(static_cast<char>(l.size()));
    q += l;
  }
  q.push_back(0);
  q += std::string{static_cast<char>(qtype >> 8), static_cast<char>(qtype & 0xFF), 0, 1};
  if (edns) q += std::string("\x00\x00\x29\x04\xd0\x00\x00\x00\x00\x00\x00", 11);
  return q;
}

// What needs no upstream is answered by the listeners themselves, on the
// receive path; every byte must still be what the whole road gives.
TEST_F(DnsListenersTest, ReceivePathAnswersAreTheRoadsOwnBytes) {
  DnsdistPeer doh(ca_);
  root_helper_cmd = guard_cmd({"ready"});
  auto svc = make_service(q72::Platform::Linux,
                          R"({"schema_version": 4, "enabled": true, "dns_profile": "CLOUDFLARE_QUAD9_FAILOVER",
                              "blacklist": ["blocked.example"]})");
  svc->start_background_servers();
  ASSERT_TRUE(svc->wait_for_servers(5s));
  // Into the cache, through the upstream.
  ASSERT_FALSE(udp_exchange(LOCALHOST, DNS_PORT, dns_query(0x0100, "cached.example"), 3000ms).empty());

  const std::string long_label(70, 'a');  // a length byte the parser reads as a plain label
  const std::vector<std::string> over_long(8, long_label);  // a name beyond the on-stack buffers
  std::vector<std::string> over_long_blocked = over_long;
  over_long_blocked.insert(over_long_blocked.end(), {"blocked", "example"});
  const struct Case {
    const char* what;
    std::string query;
  } cases[] = {
      {"health A", dns_query(0x0201, HEALTH)},
      {"health AAAA", dns_query(0x0202, HEALTH, QTYPE_AAAA)},
      {"health MX", dns_query(0x0203, HEALTH, 15)},
      {"blocked, upper case", raw_query(0x0204, {"BLOCKED", "Example"}, QTYPE_A)},
      {"blocked sub-domain AAAA", raw_query(0x0205, {"ads", "blocked", "example"}, QTYPE_AAAA)},
      {"blocked TXT", raw_query(0x0206, {"blocked", "example"}, 16)},
      {"blocked with EDNS", raw_query(0x0207, {"x", "blocked", "example"}, QTYPE_A, true)},
      {"blocked below over-long labels", raw_query(0x0208, over_long_blocked, QTYPE_A)},
      {"cache hit", dns_query(0x0209, "cached.example")},
      {"cache hit, other letter case", raw_query(0x020a, {"CACHED", "example"}, QTYPE_A)},
      {"cache hit with EDNS", raw_query(0x020b, {"cached", "example"}, QTYPE_A, true)},
  };
  auto conn = tcp_connect(LOCALHOST, DNS_PORT);
  ASSERT_TRUE(conn);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto udp_road = run_coro(owners(*svc).resolver().resolve(c.query, false));
    const auto tcp_road = run_coro(owners(*svc).resolver().resolve(c.query, true));
    ASSERT_TRUE(udp_road && tcp_road);
    EXPECT_EQ(udp_exchange(LOCALHOST, DNS_PORT, c.query), *udp_road);
    ASSERT_TRUE(send_all(conn.get(), tcp_frame(c.query)));
    EXPECT_EQ(read_framed(conn.get()), *tcp_road);
  }
  // Unusable questions get nothing on either path; the connection ends.
  EXPECT_FALSE(run_coro(owners(*svc).resolver().resolve(raw_query(0x0300, {}, QTYPE_A), false)));
  EXPECT_EQ(udp_exchange(LOCALHOST, DNS_PORT, raw_query(0x0300, {}, QTYPE_A), 300ms), "");
  const long long recorded = owners(*svc).stats().total_queries();
  EXPECT_EQ(udp_exchange(LOCALHOST, DNS_PORT, raw_query(0x0301, over_long, QTYPE_A).substr(0, 40), 300ms), "");
  EXPECT_EQ(owners(*svc).stats().total_queries(), recorded) << "a cut-off question was recorded";
}

TEST_F(DnsListenersTest, DnsperfRunIsAnsweredInFullAndLeavesNoDescriptor) {
  DnsdistPeer doh(ca_);
  auto svc = start_engine();
  TempDir work;
  std::string names;
  for (int i = 0; i < 300; ++i) names += "host" + std::to_string(i) + ".perf.example A\n";
  write_file(work / "queries.txt", names);
  // Warm: the first DoH connection and whatever the libraries open once.
  ASSERT_NE(udp_exchange(LOCALHOST, DNS_PORT, dns_query(1, "warm.perf.example")), "");
  std::this_thread::sleep_for(100ms);
  // Idle pooled connections are the pool's to keep (a bounded number).
  const auto held = [&] { return open_fd_count() - static_cast<int>(owners(*svc).resolver().doh_client().idle_count()); };
  const int before = held();
  const long long total_before = owners(*svc).stats().total_queries();

  const std::string out = run_ok({"dnsperf", "-s", "127.0.0.1", "-p", "5354", "-d", (work / "queries.txt").string(),
                                  "-l", "10", "-q", "64", "-t", "5"},
                                 60);
  auto number_after = [&](const std::string& label) -> long long {
    const auto at = out.find(label);
    if (at == std::string::npos) return -1;
    return std::stoll(out.substr(at + label.size()));
  };
  const long long sent = number_after("Queries sent:");
  EXPECT_GT(sent, 1000) << out;
  EXPECT_EQ(number_after("Queries completed:"), sent) << out;
  EXPECT_EQ(number_after("Queries lost:"), 0) << out;
  // Every query reached the query road exactly once.
  EXPECT_EQ(owners(*svc).stats().total_queries() - total_before, sent);

  // A descriptor left open by the run stays open; one the machine's load
  // keeps a moment longer in the loop (a connection on its way back to the
  // pool, say) goes soon.
  EXPECT_TRUE(eventually([&] { return held() <= before; }, 10s))
      << "a descriptor of the run was left open: " << held() << " held, " << before << " before";
}

TEST_F(DnsListenersTest, CacheHitEchoesTheLetterCaseOfTheQuestionAsked) {
  // kdig sends and shows names in lower case, so the letter case is checked
  // byte for byte with the harness's own client.
  struct Case {
    const char* first;
    const char* again;
    bool tcp;
  } cases[] = {
      {"www.example.test", "WwW.ExAmPlE.TeSt", false},
      {"mail.example.test", "MAIL.EXAMPLE.TEST", true},
      {"Cdn.Example.Test", "cDN.eXAMPLE.tEST", false},
      {"API.example.test", "api.EXAMPLE.test", true},
  };
  DnsdistPeer doh(ca_, ttl_options());
  auto svc = start_engine_with_cache_clock();
  auto doh_queries = [&] { return doh.doh_stats().post_queries; };
  uint16_t id = 0x2900;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.again);
    const std::uint64_t before = doh_queries();
    for (const char* name : {c.first, c.again}) {
      const std::string query = dns_query(++id, name);
      const std::string reply =
          c.tcp ? tcp_exchange(LOCALHOST, DNS_PORT, query, 3000ms) : udp_exchange(LOCALHOST, DNS_PORT, query, 3000ms);
      ASSERT_GE(reply.size(), query.size()) << name;
      EXPECT_EQ(reply.substr(0, 2), query.substr(0, 2));
      EXPECT_EQ(reply.substr(12, query.size() - 12), query.substr(12)) << "question of " << name;
      EXPECT_EQ(parse_dns_reply(reply).addresses, std::vector<std::string>{"93.184.216.34"});
    }
    EXPECT_EQ(doh_queries() - before, 1u) << "the second answer did not come from the cache";
  }
}

TEST_F(DnsListenersTest, CachedTtlsCountDownAndAnExpiredAnswerIsAskedAgain) {
  DnsdistPeer doh(ca_, ttl_options());
  auto svc = start_engine_with_cache_clock();
  auto doh_queries = [&] { return doh.doh_stats().post_queries; };
  EXPECT_EQ(kdig("www.example.test", "+notcp").ttls, std::vector<std::string>{"60"});
  EXPECT_EQ(kdig("short.example.test", "+tcp").ttls, std::vector<std::string>{"5"});
  ASSERT_EQ(doh_queries(), 2u);

  advance_cache_clock(3.2);
  for (const char* transport : {"+notcp", "+tcp"}) {
    const KdigAnswer a = kdig("www.example.test", transport);
    ASSERT_EQ(a.ttls.size(), 1u) << a.output;
    EXPECT_TRUE(a.ttls[0] == "57" || a.ttls[0] == "56") << a.output;
  }
  EXPECT_EQ(kdig("short.example.test", "+notcp").ttls, std::vector<std::string>{"2"});
  EXPECT_EQ(doh_queries(), 2u);

  // Five seconds after it was stored the short answer is no longer true.
  advance_cache_clock(1.8);
  EXPECT_EQ(kdig("short.example.test", "+notcp").ttls, std::vector<std::string>{"5"});
  EXPECT_EQ(doh_queries(), 3u) << "an answer past its TTL was served from the cache";
  EXPECT_EQ(kdig("www.example.test", "+notcp").ttls, std::vector<std::string>{"55"});
  EXPECT_EQ(doh_queries(), 3u);
}

}  // namespace
}  // namespace q72test
