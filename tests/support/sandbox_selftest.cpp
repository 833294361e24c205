// Proves the harness every sandboxed test stands on: the namespaces really
// isolate, the peers really answer, certificates verify only where they
// should, and the stand-ins record and answer as told.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/process.h"
#include "tests/support/dns_probe.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"

namespace fs = std::filesystem;
using namespace q72test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Unlike run(), this keeps stdout, stderr and the outcome apart for the checks, and passes a 20 s
// limit so a hung tool cannot stall the suite.
q72::RunResult run_cmd(const std::vector<std::string>& argv) { return q72::run_process(argv, 20s); }

// ---- namespaces and mounts ------------------------------------------------------

TEST(Sandbox, RunsInOwnNamespaces) {
  EXPECT_TRUE(in_own_network_namespace());
  EXPECT_TRUE(in_own_namespace("mnt"));
  std::string links;
  ASSERT_EQ(run({"ip", "-o", "link", "show"}, &links), 0);
  EXPECT_THAT(links, HasSubstr("lo:"));
  // The text "link/ether" also contains "eth", so an Ethernet interface is caught whatever its
  // name, while loopback shows "link/loopback".
  EXPECT_EQ(links.find("eth"), std::string::npos) << links;
}

TEST(Sandbox, EtcAndRunChangesStayInside) {
  const fs::path host = host_root();
  // An empty host would turn host / "etc" into the relative path "etc", and the absence checks
  // below would pass without looking at the machine.
  ASSERT_FALSE(host.empty());
  // Shows that the machine's files can be seen through host. Without this, finding no probe there
  // would prove nothing.
  ASSERT_TRUE(fs::exists(host / "etc"));
  // Only write once /etc and /run are layers of their own, never the machine's.
  ASSERT_TRUE(is_private_layer("/etc"));
  ASSERT_TRUE(is_private_layer("/run"));

  write_file("/etc/q72-sandbox-probe", "inside\n");
  // The resolver file replaced by a link into /run, as a system with a stub
  // resolver has it; needs /etc and /run writable, not only bind targets.
  write_file("/run/systemd/resolve/stub-resolv.conf", "nameserver 127.0.0.53\n");
  // create_symlink fails when the name exists, so the old file has to go first.
  fs::remove("/etc/resolv.conf");
  fs::create_symlink("/run/systemd/resolve/stub-resolv.conf", "/etc/resolv.conf");

  EXPECT_EQ(read_file("/etc/resolv.conf"), "nameserver 127.0.0.53\n");
  EXPECT_FALSE(fs::exists(host / "etc/q72-sandbox-probe"));
  EXPECT_FALSE(fs::exists(host / "run/systemd/resolve/stub-resolv.conf"));
  EXPECT_FALSE(fs::is_symlink(host / "etc/resolv.conf"));
  fs::remove("/etc/q72-sandbox-probe");
}

TEST(Sandbox, BindFileCoversAndUncovers) {
  TempDir tmp;
  write_file(tmp / "hosts", "127.0.0.1 feeds.q72.test\n");
  // Kept to show that unbinding brings back the covered file itself, not an empty or copied one.
  const std::string before = read_file("/etc/hosts");

  bind_file(tmp / "hosts", "/etc/hosts");
  EXPECT_EQ(read_file("/etc/hosts"), "127.0.0.1 feeds.q72.test\n");
  unbind_file("/etc/hosts");
  EXPECT_EQ(read_file("/etc/hosts"), before);

  // A missing target in the private layers is created; a folder works too.
  fs::create_directories(tmp / "netif");
  write_file(tmp / "netif/state", "up\n");
  bind_file(tmp / "netif", "/run/q72-missing/netif");
  EXPECT_EQ(read_file("/run/q72-missing/netif/state"), "up\n");
  unbind_file("/run/q72-missing/netif");

  // Outside /etc and /run nothing is created on the machine's disk.
  EXPECT_THROW(bind_file(tmp / "hosts", "/opt/q72-no-such-target"), std::runtime_error);
  // The exception alone would not show this, as a target could have been created before the throw.
  EXPECT_FALSE(fs::exists("/opt/q72-no-such-target"));
}

TEST(Sandbox, LoAddressesAddedOnce) {
  for (const std::string ip : {"1.0.0.1", "2606:4700:4700::1001"}) {
    add_lo_address(ip);
    // The second call must neither throw nor add a second entry.
    add_lo_address(ip);
    std::string out;
    ASSERT_EQ(run({"ip", "-o", "addr", "show", "dev", "lo"}, &out), 0);
    const auto first = out.find(" " + ip + "/");
    // Must stop the test on failure: npos + 1 wraps to 0, and the next search would then start at
    // the beginning.
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(" " + ip + "/", first + 1), std::string::npos) << out;
  }
  EXPECT_THROW(add_lo_address("1.1.1"), std::runtime_error);
}

// ---- processes ------------------------------------------------------------------------

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(PeerProcess, StopsWhatItStartedAndFailsWithinBound) {
  // Declared outside the block so the process can still be checked after the destructor of p has
  // run.
  pid_t pid = -1;
  {
    PeerProcess p("sleeper");
    p.start({"sleep", "30"}, [] { return true; });
    pid = p.pid();
    // Fatal because kill gives 0 and negative pids a wider meaning: with -1 it addresses every
    // process it may signal, so alive(-1) could be true.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(alive(pid));
    // The newline ends the number, so pid 123 is not found in a line holding 1234.
    EXPECT_THAT(read_file(fs::path(std::getenv("HOME")) / ".q72-pids"), HasSubstr(std::to_string(pid) + "\n"));
  }
  // Signal 0 still succeeds for a zombie, so this needs the child reaped as well as ended.
  EXPECT_FALSE(alive(pid));

  PeerProcess never("never-ready");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(never.start({"sleep", "30"}, [] { return false; }, 300ms), std::runtime_error);
  // The limit lies well above the 300 ms wait and well below the 30 s sleep, so passing means
  // start did not wait for the child to finish by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_FALSE(never.running());

  PeerProcess dies("dies");
  try {
    // The readiness check never holds, so start can end only by noticing that the program has
    // exited or by reaching its time limit. The message checked below has to carry what the
    // program itself complained about.
    dies.start({"cat", "/q72/no/such/file"}, [] { return false; });
    ADD_FAILURE() << "a program that ends at once must not count as started";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("No such file"));
  }
}

// ---- certificates ------------------------------------------------------------------------

TEST(Certificates, LeafVerifiesOnlyForItsNamesUnderItsCa) {
  TempDir tmp;
  const TestCa ca = make_test_ca(tmp / "ca");
  const TestCa other = make_test_ca(tmp / "other", "Other CA");
  const LeafCert leaf = make_leaf_cert(ca, tmp / "leaf", {"1.1.1.1", "2606:4700:4700::1111"}, {"feeds.q72.test"});
  const LeafCert stranger = make_leaf_cert(other, tmp / "leaf", {"1.1.1.1"}, {}, "stranger");

  // check holds the extra openssl options for one question, and ok says whether openssl must exit
  // with 0.
  struct Case {
    const char* what;
    const TestCa* trust;
    const LeafCert* cert;
    std::vector<std::string> check;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"IPv4 name", &ca, &leaf, {"-verify_ip", "1.1.1.1"}, true},
      {"IPv6 name", &ca, &leaf, {"-verify_ip", "2606:4700:4700::1111"}, true},
      {"DNS name", &ca, &leaf, {"-verify_hostname", "feeds.q72.test"}, true},
      {"server purpose", &ca, &leaf, {"-purpose", "sslserver"}, true},
      {"other IP", &ca, &leaf, {"-verify_ip", "9.9.9.9"}, false},
      {"other host", &ca, &leaf, {"-verify_hostname", "evil.q72.test"}, false},
      {"not a client cert", &ca, &leaf, {"-purpose", "sslclient"}, false},
      {"other CA's leaf", &ca, &stranger, {"-verify_ip", "1.1.1.1"}, false},
      {"leaf under the other CA", &other, &leaf, {"-verify_ip", "1.1.1.1"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"openssl", "verify", "-CAfile", c.trust->cert.string()};
    // openssl verify takes its options before the file names, so the certificate is added last.
    argv.insert(argv.end(), c.check.begin(), c.check.end());
    argv.push_back(c.cert->cert.string());
    const auto r = run_cmd(argv);
    // Only zero or non-zero counts. For "other IP" a code of 2 makes r.code == 0 false, which
    // equals ok, and the case passes.
    EXPECT_EQ(r.code == 0, c.ok) << c.what << "\n" << r.out << r.err;
  }
  // The mask leaves just the nine permission bits, which must be exactly 0600: the private key is
  // closed to group and others.
  EXPECT_EQ(fs::status(leaf.key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// ---- peers ---------------------------------------------------------------------------------

// Started once for the suite: each start costs a key pair and a process.
class SandboxPeers : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so both peers stop before dir removes the folder
  // holding the CAs. Keep dir first.
  struct Shared {
    TempDir dir;
    TestCa ca;
    TestCa other_ca;
    std::unique_ptr<DnsdistPeer> doh;
    std::unique_ptr<PlainDnsPeer> plain;
  };
  // Static because GoogleTest builds a new fixture object for each test, while the peers have to
  // outlive them all.
  static inline Shared* shared = nullptr;

  static void SetUpTestSuite() {
    // Assigned before the peers are built, so if one of them throws, shared is non-null with an
    // empty pointer in it, which SetUp reports.
    shared = new Shared;
    shared->ca = make_test_ca(shared->dir / "ca");
    shared->other_ca = make_test_ca(shared->dir / "other", "Other CA");
    shared->doh = std::make_unique<DnsdistPeer>(shared->ca, DnsdistOptions{});
    PlainDnsOptions plain;
    plain.records = {{"example.test", "192.0.2.10"},
                     {"multi.test", "192.0.2.11"},
                     {"multi.test", "192.0.2.12"},
                     {"multi.test", "2001:db8::11"}};
    shared->plain = std::make_unique<PlainDnsPeer>(plain);
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences a
    // missing peer.
    ASSERT_TRUE(shared && shared->doh && shared->plain) << "peers did not start";
  }

  // POSTs each query over one curl invocation (so one connection when
  // keep-alive works); returns curl's result with the bodies in files.
  static q72::RunResult post(const std::vector<fs::path>& queries, const std::vector<fs::path>& replies,
                             const std::vector<std::string>& trust) {
    // replies needs at least as many entries as queries, because both are read at the same index.
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "5"};
    for (size_t i = 0; i < queries.size(); ++i) {
      // --next starts a new set of per-transfer options, which is why the header, trust and body
      // options are repeated for each query.
      if (i) argv.push_back("--next");
      argv.insert(argv.end(), {"--http1.1", "-H", "content-type: application/dns-message"});
      argv.insert(argv.end(), trust.begin(), trust.end());
      // --data-binary sends the file byte for byte. Plain --data would strip line breaks, and a
      // DNS message may contain the byte 0x0a.
      argv.insert(argv.end(), {"--data-binary", "@" + queries[i].string(), "-o", replies[i].string(),
                               shared->doh->url()});
    }
    return run_cmd(argv);
  }
};

TEST_F(SandboxPeers, DohPostIsAnswered) {
  TempDir tmp;
  // The unusual id makes an echoed id recognisable in the reply, since a zeroed or default header
  // would not match it.
  write_file(tmp / "q.bin", dns_query(0x4d2a, "example.com"));
  const auto r = post({tmp / "q.bin"}, {tmp / "a.bin"}, {"--cacert", shared->ca.cert.string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err << shared->doh->output();

  const DnsReply reply = parse_dns_reply(read_file(tmp / "a.bin"));
  ASSERT_TRUE(reply.parsed);
  EXPECT_EQ(reply.id, 0x4d2a);
  EXPECT_TRUE(reply.is_response);
  EXPECT_EQ(reply.rcode, 0);
  EXPECT_EQ(reply.question, "example.com");
  // The test configures no address: this is the answer expected from a peer left with default
  // options.
  EXPECT_THAT(reply.addresses, ElementsAre("93.184.216.34"));
}

TEST_F(SandboxPeers, DohCountsConnectionsApartFromQueriesAndRestartsClean) {
  TempDir tmp;
  std::vector<fs::path> qs, as;
  for (int i = 0; i < 3; ++i) {
    qs.push_back(tmp / ("q" + std::to_string(i)));
    as.push_back(tmp / ("a" + std::to_string(i)));
    // The ids are 100, 101 and 102 and the names differ, so an answer written to the wrong file is
    // noticed below.
    write_file(qs.back(), dns_query(static_cast<uint16_t>(100 + i), "n" + std::to_string(i) + ".example.com"));
  }
  const std::vector<std::string> trust = {"--cacert", shared->ca.cert.string()};
  // The peer is shared and may already have served other tests, so only differences from this
  // snapshot are checked.
  const DohStats before = shared->doh->doh_stats();

  ASSERT_EQ(post(qs, as, trust).code, 0);  // three queries, one kept-alive connection
  const DohStats reused = shared->doh->doh_stats();
  // Three queries over one connection must raise the connection count by 1 and the query count by
  // 3. Equal rises would mean that keep-alive failed or that the two were mixed up.
  EXPECT_EQ(reused.connections - before.connections, 1u);
  EXPECT_EQ(reused.post_queries - before.post_queries, 3u);
  EXPECT_EQ(reused.http1_queries - before.http1_queries, 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(parse_dns_reply(read_file(as[static_cast<size_t>(i)])).id, 100 + i);

  ASSERT_EQ(post({qs[0]}, {as[0]}, trust).code, 0);
  // A second curl process cannot reuse the first one's connection, so a single query adds one.
  EXPECT_EQ(shared->doh->doh_connections() - reused.connections, 1u);

  const pid_t old_pid = shared->doh->pid();
  shared->doh->restart();
  EXPECT_NE(shared->doh->pid(), old_pid);
  // The restarted peer counts from zero, so from here on absolute values are checked instead of
  // differences.
  EXPECT_EQ(shared->doh->doh_stats().connections, 0u);
  ASSERT_EQ(post({qs[1]}, {as[1]}, trust).code, 0);
  EXPECT_EQ(parse_dns_reply(read_file(as[1])).id, 101);
  EXPECT_EQ(shared->doh->doh_connections(), 1u);
}

TEST_F(SandboxPeers, DohTrustFollowsTheCa) {
  TempDir tmp;
  write_file(tmp / "q.bin", dns_query(7, "example.com"));
  struct Case {
    const char* what;
    std::vector<std::string> trust;
    // Only null or not null matters here. The text is not used as a path; the file comes from
    // shared->ca.
    const char* ssl_cert_file;
    int curl_code;
  };
  const std::vector<Case> cases = {
      {"the test CA", {"--cacert", shared->ca.cert.string()}, nullptr, 0},
      {"another CA", {"--cacert", shared->other_ca.cert.string()}, nullptr, 60},
      {"the machine's CAs", {}, nullptr, 60},
      {"SSL_CERT_FILE", {}, "ca", 0},
  };
  for (const auto& c : cases) {
    // Set just for this case and unset right after the request, so the cases that expect a refusal
    // never see the test CA through the environment.
    if (c.ssl_cert_file) set_ssl_cert_file(shared->ca);
    const auto r = post({tmp / "q.bin"}, {tmp / "a.bin"}, c.trust);
    ::unsetenv("SSL_CERT_FILE");
    // 60 is curl's exit code for a server certificate it cannot verify, so an unrelated failure
    // such as a timeout does not pass as a refusal.
    EXPECT_EQ(r.code, c.curl_code) << c.what << "\n" << r.err;
  }
}

struct KdigAnswer {
  std::string status, transport;
  std::vector<std::string> addresses;
};

// Turns kdig's printed text into fields. What is not found stays empty, so a query without a reply
// gives an empty status and fails the comparison instead of throwing.
KdigAnswer kdig(const std::string& server, const std::string& transport, const std::string& name,
                const std::string& type) {
  // No retries, so one lost reply shows up as a failure rather than being hidden by a second
  // attempt.
  const auto r = run_cmd({"kdig", "@" + server, transport, "+time=2", "+retry=0", name, type});
  KdigAnswer a;
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex("status: ([A-Z]+)"))) a.status = m[1];
  if (std::regex_search(r.out, m, std::regex(";; From [^ ]+\\((UDP|TCP)\\)"))) a.transport = m[1];
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ';') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 5 && w[2] == "IN" && (w[3] == "A" || w[3] == "AAAA")) a.addresses.push_back(w[4]);
  }
  return a;
}

TEST_F(SandboxPeers, PlainDnsAnswersOverUdpAndTcp) {
  struct Case {
    std::string transport, name, type, status, wire;
    std::vector<std::string> addresses;
  };
  // A known name without a record of the asked type gives NOERROR and no addresses, while an
  // unknown name gives NXDOMAIN. The sub.example.test case shows that a record does not cover
  // names below it.
  const std::vector<Case> cases = {
      {"+notcp", "example.test", "A", "NOERROR", "UDP", {"192.0.2.10"}},
      {"+tcp", "example.test", "A", "NOERROR", "TCP", {"192.0.2.10"}},
      {"+notcp", "multi.test", "A", "NOERROR", "UDP", {"192.0.2.11", "192.0.2.12"}},
      {"+tcp", "multi.test", "AAAA", "NOERROR", "TCP", {"2001:db8::11"}},
      {"+notcp", "example.test", "AAAA", "NOERROR", "UDP", {}},
      {"+notcp", "sub.example.test", "A", "NXDOMAIN", "UDP", {}},
      {"+tcp", "other.test", "A", "NXDOMAIN", "TCP", {}},
  };
  for (const auto& c : cases) {
    const KdigAnswer a = kdig("9.9.9.9", c.transport, c.name, c.type);
    const std::string what = c.transport + " " + c.name + " " + c.type;
    EXPECT_EQ(a.status, c.status) << what;
    EXPECT_EQ(a.transport, c.wire) << what;
    auto got = a.addresses;
    // The order of several records is left open, so addresses in the table have to be written in
    // sorted order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.addresses) << what;
  }
  // The harness's own client agrees with kdig on both transports.
  const std::string q = dns_query(0x0102, "example.test");
  for (const std::string& wire : {udp_exchange("9.9.9.9", 53, q), tcp_exchange("9.9.9.9", 53, q)}) {
    const DnsReply r = parse_dns_reply(wire);
    EXPECT_TRUE(r.parsed);
    EXPECT_EQ(r.id, 0x0102);
    EXPECT_THAT(r.addresses, ElementsAre("192.0.2.10"));
  }
}

TEST_F(SandboxPeers, PlainPeerForwardsForDnsdist) {
  PlainDnsOptions o;
  o.listen_ips = {"127.0.0.1"};
  // The port is chosen at run time and used twice: the plain peer listens on it and the DoH peer
  // forwards to it.
  o.port = free_local_port();
  o.records = {{"upstream.test", "192.0.2.53"}};
  PlainDnsPeer upstream(o);
  DnsdistOptions d;
  d.listen_ips = {"9.9.9.9"};
  d.upstream = "127.0.0.1:" + std::to_string(o.port);
  // Declared after upstream, so it is destroyed first and never outlives the server it forwards
  // to.
  DnsdistPeer doh(shared->ca, d);

  TempDir tmp;
  write_file(tmp / "q.bin", dns_query(9, "upstream.test"));
  // Written out because post() always addresses the shared peer, which does not forward to this
  // upstream.
  const auto r = run_cmd({"curl", "-sS", "--http1.1", "--max-time", "5", "--cacert", shared->ca.cert.string(),
                          "-H", "content-type: application/dns-message", "--data-binary", "@" + (tmp / "q.bin").string(),
                          "-o", (tmp / "a.bin").string(), doh.url()});
  ASSERT_EQ(r.code, 0) << r.err << doh.output();
  // This address is set only in the plain peer's records, so receiving it proves that the query
  // went through the DoH peer to the upstream and back.
  EXPECT_THAT(parse_dns_reply(read_file(tmp / "a.bin")).addresses, ElementsAre("192.0.2.53"));
}

TEST_F(SandboxPeers, DohByNameOnSeveralAddressesWithOwnRules) {
  DnsdistOptions d;
  d.listen_ips = {"2606:4700:4700::1111", "1.0.0.1"};
  d.dns_names = {"cloudflare-dns.com"};
  // One address per family: an A query must get only the first and an AAAA query only the second.
  d.spoof = {"192.0.2.1", "2001:db8::1"};
  d.idle_timeout_s = 5;
  d.extra_lua = "addAction(QNameRule('blocked.test.'), RCodeAction(DNSRCode.NXDOMAIN))";
  DnsdistPeer doh(shared->ca, d);

  TempDir tmp;
  struct Case {
    // An IPv6 address stands in brackets because --resolve separates its fields with colons.
    std::string address, name;
    uint16_t qtype;
    int rcode;
    std::vector<std::string> addresses;
  };
  const std::vector<Case> cases = {
      {"[2606:4700:4700::1111]", "example.com", QTYPE_A, 0, {"192.0.2.1"}},
      {"1.0.0.1", "example.com", QTYPE_AAAA, 0, {"2001:db8::1"}},
      {"1.0.0.1", "blocked.test", QTYPE_A, 3, {}},
  };
  for (const auto& c : cases) {
    write_file(tmp / "q.bin", dns_query(11, c.name, c.qtype));
    // --resolve ties the name to the chosen address without a lookup, so the certificate is
    // checked against the name while the case decides which address is contacted.
    const auto r = run_cmd({"curl", "-sS", "--http1.1", "--max-time", "5", "--cacert", shared->ca.cert.string(),
                            "--resolve", "cloudflare-dns.com:443:" + c.address, "-H",
                            "content-type: application/dns-message", "--data-binary", "@" + (tmp / "q.bin").string(),
                            "-o", (tmp / "a.bin").string(), "https://cloudflare-dns.com/dns-query"});
    ASSERT_EQ(r.code, 0) << c.address << " " << r.err << doh.output();
    const DnsReply reply = parse_dns_reply(read_file(tmp / "a.bin"));
    // The code tells a refusal from an empty answer: blocked.test must give 3, which is NXDOMAIN,
    // and not 0 with no addresses.
    EXPECT_EQ(reply.rcode, c.rcode) << c.address << " " << c.name;
    EXPECT_EQ(reply.addresses, c.addresses) << c.address << " " << c.name;
  }
  // Counted over both frontends: one connection per curl.
  EXPECT_EQ(doh.doh_stats().connections, 3u);
  // The NXDOMAIN reply is among the three, so a negative answer counts as a valid response too.
  EXPECT_EQ(doh.doh_stats().valid_responses, 3u);
}

// ---- stand-ins ------------------------------------------------------------------------------

std::string env_key(const std::string& name) {
  std::string k;
  // "wg-quick" becomes "Q72_FAKE_WG_QUICK_". The cast is needed because isalnum is undefined for
  // negative char values.
  for (char c : name) k += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return "Q72_FAKE_" + k + "_";
}

class Fakebin : public ::testing::Test {
 protected:
  // The records are files and outlive a test, so old calls would otherwise be counted with the new
  // ones.
  void SetUp() override { clear_fakebin_calls(); }
  void TearDown() override {
    // Variables set by a test stay in the process environment and would change the next test's
    // answers. A suffix missing from this list, or a program missing from names, would not be
    // cleaned up.
    for (const auto& n : names)
      for (const char* v : {"STDOUT", "STDOUT_FILE", "STDERR", "RC", "DELAY", "SCRIPT"})
        ::unsetenv((env_key(n) + v).c_str());
  }
  const std::vector<std::string> names = {"pkexec", "nmcli",  "resolvectl", "systemctl",
                                          "gsettings", "wg-quick", "netsh",     "ipconfig", "modprobe"};
};

TEST_F(Fakebin, EachStandInRecordsItsArgvAndAnswersAsTold) {
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(fs::path(q72::find_program(n)).parent_path(), fakebin_dir());
    ::setenv((env_key(n) + "STDOUT").c_str(), ("out of " + n + "\n").c_str(), 1);
    ::setenv((env_key(n) + "STDERR").c_str(), "complaint", 1);
    ::setenv((env_key(n) + "RC").c_str(), n == "pkexec" ? "126" : "3", 1);

    // A blank, an empty argument and extra equals signs are what a careless shell wrapper would
    // split, drop or cut. They must arrive in the record unchanged.
    const auto r = run_cmd({n, "-t", "two words", "", "--flag=x=y"});
    EXPECT_EQ(r.out, "out of " + n + "\n");
    EXPECT_EQ(r.err, "complaint");
    EXPECT_EQ(r.code, n == "pkexec" ? 126 : 3);
    EXPECT_THAT(fakebin_calls(n), ElementsAre(ElementsAre(n, "-t", "two words", "", "--flag=x=y")));
  }
}

TEST_F(Fakebin, DefaultsFilesScriptsAndDelays) {
  TempDir tmp;
  // Unset variables: empty answer, success, still recorded.
  auto r = run_cmd({"systemctl", "is-active", "dnsmasq"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fakebin_calls("systemctl").size(), 1u);

  // The last line holds bytes outside ASCII, so the comparison also shows that file content passes
  // through unaltered.
  write_file(tmp / "status.txt", std::string("wlan0:connected\n\xc3\xa7\n"));
  ::setenv("Q72_FAKE_NMCLI_STDOUT_FILE", (tmp / "status.txt").c_str(), 1);
  EXPECT_EQ(run_cmd({"nmcli", "-t", "device"}).out, "wlan0:connected\n\xc3\xa7\n");

  // A script picks the answer per call; its exit code is the call's.
  write_file(tmp / "answer.bash",
             "if [ \"$1\" = status ]; then echo \"call $Q72_FAKE_CALL_NUMBER\"; exit 0; fi\n"
             "echo \"unknown: $*\" >&2; exit 5\n");
  ::setenv("Q72_FAKE_RESOLVECTL_SCRIPT", (tmp / "answer.bash").c_str(), 1);
  r = run_cmd({"resolvectl", "status"});
  EXPECT_EQ(r.out, "call 1\n");
  r = run_cmd({"resolvectl", "flush-caches"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.err, "unknown: flush-caches\n");
  EXPECT_EQ(run_cmd({"resolvectl", "status"}).out, "call 3\n");

  ::setenv("Q72_FAKE_WG_QUICK_DELAY", "0.3", 1);
  const auto t0 = std::chrono::steady_clock::now();
  run_cmd({"wg-quick", "up", "q72wg0"});
  // Only the lower bound is checked, since a busy machine can lengthen the call but not shorten
  // the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
}

TEST_F(Fakebin, PkexecRunsTheCommandUnlessRefused) {
  TempDir tmp;
  auto r = run_cmd({"pkexec", "--disable-internal-agent", "touch", (tmp / "ran").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(tmp / "ran"));

  for (const char* code : {"126", "127"}) {
    ::setenv("Q72_FAKE_PKEXEC_RC", code, 1);
    r = run_cmd({"pkexec", "touch", (tmp / "refused").string()});
    EXPECT_EQ(r.code, std::atoi(code));
    // Both rounds use the same path, so a command run in either of them would leave the file
    // behind.
    EXPECT_FALSE(fs::exists(tmp / "refused"));
  }
  // Refused calls are recorded like the one that ran, and the option before the command is kept in
  // the record.
  EXPECT_THAT(fakebin_calls("pkexec"),
              ElementsAre(ElementsAre("pkexec", "--disable-internal-agent", "touch", (tmp / "ran").string()),
                          ElementsAre("pkexec", "touch", (tmp / "refused").string()),
                          ElementsAre("pkexec", "touch", (tmp / "refused").string())));
}

}  // namespace
