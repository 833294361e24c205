// The online rule update against HTTPS servers that hold the two feeds' host
// names inside the sandbox: what it collects and stores, what it says, and
// that a failed update changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/filter/rule_update.h"
#include "tests/engine/filter/filter_fixture.h"
#include "tests/support/https_test_server.h"
#include "tests/support/peers.h"

using namespace q72;
using namespace q72test;

namespace {

// Runs the online update end to end: local HTTPS servers play both feeds, and a real filter
// downloads, stores and applies them. FeedWorld must be set up first, since it makes the feed host
// names resolve to loopback and the certificates verify. The two feeds have separate loopback
// addresses because both servers listen on port 443. One test follows a successful update through
// the stored list, the counts, the export and the requests sent; the other walks a table of
// failures and checks the result, the stored list and the rules in force after each.
constexpr const char* ADGUARD_HOST = "adguardteam.github.io";
constexpr const char* HOSTS_HOST = "raw.githubusercontent.com";
constexpr const char* ADGUARD_IP = "127.0.0.2";
constexpr const char* HOSTS_IP = "127.0.0.3";
constexpr const char* ADGUARD_PATH = "/AdGuardSDNSFilter/Filters/filter.txt";
constexpr const char* HOSTS_PATH = "/Quorbenfeld/hosts/master/hosts";

// Certificates and name resolution for the whole program: both feed hosts on
// loopback, trusted through a test CA.
class FeedWorld : public testing::Environment {
 public:
  // Each bad certificate differs from a good one in a single respect: "untrusted" carries both
  // feed names but comes from the CA that is not installed, and "wrong_name" comes from the
  // trusted CA but names another host. A failure can therefore be put down to the issuer or to the
  // name. The hosts file has to be written before it is bound over /etc/hosts.
  void SetUp() override {
    ca = make_test_ca(dir / "ca");
    other_ca = make_test_ca(dir / "other-ca", "Someone Else");
    set_ssl_cert_file(ca);
    adguard = make_leaf_cert(ca, dir / "leaves", {}, {ADGUARD_HOST}, "adguard");
    hosts = make_leaf_cert(ca, dir / "leaves", {}, {HOSTS_HOST}, "hosts");
    untrusted = make_leaf_cert(other_ca, dir / "leaves", {}, {ADGUARD_HOST, HOSTS_HOST}, "untrusted");
    wrong_name = make_leaf_cert(ca, dir / "leaves", {}, {"other.example"}, "wrong-name");
    write_file(dir / "hosts", std::string("127.0.0.1 localhost\n") + ADGUARD_IP + " " + ADGUARD_HOST + "\n" +
                                  HOSTS_IP + " " + HOSTS_HOST + "\n");
    bind_file(dir / "hosts", "/etc/hosts");
  }
  // Without this the feed names would go on resolving to loopback after the tests.
  void TearDown() override { unbind_file("/etc/hosts"); }

  // Holds the certificates and the bound hosts file, so it has to live as long as the tests that
  // use them.
  TempDir dir;
  TestCa ca, other_ca;
  LeafCert adguard, hosts, untrusted, wrong_name;
};
FeedWorld* world = nullptr;
// Runs during static initialization, so the environment is registered before the tests start.
// GoogleTest takes ownership and deletes it; the tests only borrow world.
const auto registered = testing::AddGlobalTestEnvironment(world = new FeedWorld);

OnlineUpdateOptions test_options(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  OnlineUpdateOptions o;  // the real feed addresses
  // 65,536 bytes, the figure the oversize messages below must show.
  o.limits.max_body_bytes = 64 * 1024;
  o.limits.timeout = timeout;
  return o;
}

// Gives two names: ads.example.com, listed twice, and shared.example, which is lowercased and
// keeps its place despite $important. The exception rule and the $third-party rule give none.
const std::string ADGUARD_FEED =
    "[Adblock Plus 2.0]\n"
    "! Title: test filter\n"
    "||ads.example.com^\n"
    "||Shared.Example^$important\n"
    "@@||allowed.example^\n"
    "||third.example^$third-party\n"
    "||ads.example.com^\n";

std::string hosts_feed(int generated) {
  std::string text = "# hosts\r\n127.0.0.1 localhost\r\n0.0.0.0 0.0.0.0\r\n0.0.0.0 tracker.example.net # t\r\n"
                     "0.0.0.0 shared.example\r\n";
  for (int i = 0; i < generated; ++i) text += "0.0.0.0 n" + std::to_string(i) + ".feed.example\r\n";
  return text;
}

// What `rule_list` holds: the names sorted by bytes, one a line, no final break.
std::string rule_list(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "\n") + n;
  return out;
}

TEST(OnlineRuleUpdate, CollectsBothFeedsIntoTheRuleListAndPutsItInForce) {
  HttpsTestServer adguard(ADGUARD_IP, 443, world->adguard);
  HttpsTestServer hosts(HOSTS_IP, 443, world->hosts);
  // A redirect on HTTPS is followed.
  adguard.answer(ADGUARD_PATH, http_redirect(std::string("https://") + ADGUARD_HOST + "/moved/filter.txt"));
  adguard.answer("/moved/filter.txt", http_answer(200, ADGUARD_FEED));
  hosts.answer(HOSTS_PATH, http_answer(200, hosts_feed(1500)));

  FilterFixture fx;
  fx.config.set("adult_block", false);
  auto filter = fx.make();
  // A proxy named by the environment is not used.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  // The proxy variables must be set while the update runs and are removed right after it, so that
  // they do not reach later tests. An update that obeyed them would be sent to port 9 instead of
  // the servers above.
  const RuleUpdateResult r = filter->update_online_rules(test_options());
  ::unsetenv("https_proxy");
  ::unsetenv("ALL_PROXY");

  std::vector<std::string> names = {"ads.example.com", "shared.example", "tracker.example.net"};
  for (int i = 0; i < 1500; ++i) names.push_back("n" + std::to_string(i) + ".feed.example");
  EXPECT_EQ(read_file(fx.paths.extra_rules), rule_list(names));
  EXPECT_TRUE(r.ok);
  // 1,503 is the 1,500 generated names plus the three listed above; shared.example counts once
  // although both feeds have it. With 70 ad and 14 malware names built in and adult blocking off,
  // the total is 1,587.
  EXPECT_EQ(r.count, 70 + 1503 + 14);
  EXPECT_EQ(r.count, filter->rules_count());
  EXPECT_EQ(r.msg,
            "AdGuard DNS Filter + Quorbenfeld kaynaklarından 1,503 alan adı başarıyla güncellendi.\n"
            "Toplam aktif kural: 1,587");
  // The filter also blocks names below a listed one, whereas the export holds just the listed
  // name.
  EXPECT_TRUE(filter->check_domain("sub.tracker.example.net").first);
  EXPECT_NE(read_file(fx.paths.hosts_export).find("\n0.0.0.0 n1499.feed.example\n"), std::string::npos);

  const auto requests = adguard.requests();
  // One request for the feed's own path and one for the redirect target. The check must stop the
  // test, as requests[0] is read next.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), std::string("GET ") + ADGUARD_PATH + " HTTP/1.1");
  for (const auto& head : {requests[0], hosts.requests().at(0)}) {
    EXPECT_NE(head.find("\r\nUser-Agent: Q72-Torvel/3.1 (Linux; WireGuard-DNS)\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;
  }
  EXPECT_NE(hosts.requests().at(0).find(std::string("\r\nHost: ") + HOSTS_HOST), std::string::npos);
}

// DOWN means that no server is started at all; the other values choose which certificate the
// server presents.
enum class Cert { GOOD, UNTRUSTED, WRONG_NAME, DOWN };

struct Feed {
  Cert cert = Cert::GOOD;
  std::optional<HttpsAnswer> answer;  // at the feed's path; none: 404
  std::vector<std::pair<std::string, HttpsAnswer>> more;
};

Feed serves(HttpsAnswer a) { return {Cert::GOOD, std::move(a), {}}; }

// The fields are filled by position in the table below. In msg, characters such as '+' and '.'
// need escaping where they are meant literally, because the whole message has to match the
// expression.
struct Case {
  const char* what;
  Feed adguard, hosts;
  bool ok;
  std::string msg;  // a regular expression for the whole text
  bool extra_rules_path_missing = false;
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
};

// Announces more bytes than it sends and then closes, so the client can tell that the body is
// incomplete. With the 29-byte body used below and 500 announced, 471 bytes remain.
HttpsAnswer truncated(const std::string& body, size_t announced) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n" + body,
          false};
}
// With no Content-Length the end of the body is the closing of the connection, so an oversize body
// shows only while it is being received.
HttpsAnswer without_length(const std::string& body) {
  return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, false};
}

const std::string FAILED = "Güncelleme başarısız: ";
// The hosts feed alone gives two names; with the 84 built in that makes 86. The text says nothing
// of the feed that failed.
const std::string SECOND_ONLY =
    "AdGuard DNS Filter \\+ Quorbenfeld kaynaklarından 2 alan adı başarıyla güncellendi\\.\n"
    "Toplam aktif kural: 86";
const std::string NOT_FOUND = ": The requested URL returned error: 404";

TEST(OnlineRuleUpdate, FailuresEndUpInTheResult) {
  // 71,680 bytes, over the 65,536-byte limit.
  const std::string big(70 * 1024, '#');
  const HttpsAnswer good_hosts = http_answer(200, hosts_feed(0));
  // One feed with usable names is enough for success; the update fails when neither gives any, or
  // when the list cannot be stored. Failure texts name the feeds in a fixed order, joined by "; ".
  // Two feeds that download well but hold no usable line leave nothing after the prefix. The 503
  // answer carries a valid rule in its body, which must not count.
  const std::vector<Case> cases = {
      {"first feed missing", {}, serves(good_hosts), true, SECOND_ONLY},
      {"both missing", {}, {}, false, FAILED + "AdGuard DNS Filter" + NOT_FOUND + "; Quorbenfeld Hosts" + NOT_FOUND},
      {"server error", serves(http_answer(503, "||x.example^\n")), {}, false,
       FAILED + "AdGuard DNS Filter: The requested URL returned error: 503; Quorbenfeld Hosts" + NOT_FOUND},
      {"no usable line", serves(http_answer(200, "! nothing\n")), serves(http_answer(200, "# nothing\n")), false,
       FAILED},
      {"oversize, announced", serves(http_answer(200, big)), serves(good_hosts), true, SECOND_ONLY},
      {"oversize, both", serves(http_answer(200, big)), serves(without_length(big)), false,
       FAILED + "AdGuard DNS Filter: yanıt 65,536 bayt sınırını aşıyor; Quorbenfeld Hosts: yanıt 65,536 bayt "
                "sınırını aşıyor"},
      {"body cut short", serves(truncated("||partial.example^\n||cut.exam", 500)), {}, false,
       FAILED + "AdGuard DNS Filter: .*transfer closed with 471 bytes remaining.*; Quorbenfeld Hosts" + NOT_FOUND},
      {"untrusted certificate", {Cert::UNTRUSTED, http_answer(200, ADGUARD_FEED), {}}, serves(good_hosts), true,
       SECOND_ONLY},
      {"untrusted, both", {Cert::UNTRUSTED, http_answer(200, ADGUARD_FEED), {}}, {}, false,
       FAILED + "AdGuard DNS Filter: SSL certificate problem: unable to get local issuer certificate; "
                "Quorbenfeld Hosts" + NOT_FOUND},
      {"certificate for another name", {Cert::WRONG_NAME, http_answer(200, ADGUARD_FEED), {}}, {}, false,
       FAILED + "AdGuard DNS Filter: .*adguardteam\\.github\\.io.*; Quorbenfeld Hosts" + NOT_FOUND},
      {"redirect to plain HTTP", serves(http_redirect(std::string("http://") + ADGUARD_HOST + ADGUARD_PATH)), {},
       false, FAILED + "AdGuard DNS Filter: .*[Pp]rotocol.*http.*; Quorbenfeld Hosts" + NOT_FOUND},
      {"redirect loop", serves(http_redirect(std::string("https://") + ADGUARD_HOST + ADGUARD_PATH)), {}, false,
       FAILED + "AdGuard DNS Filter: .*[Mm]aximum \\(5\\) redirects.*; Quorbenfeld Hosts" + NOT_FOUND},
      {"not modified", serves(http_answer(304, "")), {}, false,
       FAILED + "AdGuard DNS Filter: HTTP 304; Quorbenfeld Hosts" + NOT_FOUND},
      {"stalled server", serves(HttpsAnswer{"", true}), {}, false,
       FAILED + "AdGuard DNS Filter: .*slow.*; Quorbenfeld Hosts" + NOT_FOUND, false, std::chrono::seconds(1)},
      // A download may take longer than its limit as long as data keeps coming.
      {"slow but never stalled", {}, serves(trickled(good_hosts, 40, std::chrono::milliseconds(400))), true,
       SECOND_ONLY, false, std::chrono::seconds(1)},
      {"servers down", {Cert::DOWN, {}, {}}, {Cert::DOWN, {}, {}}, false,
       FAILED + "AdGuard DNS Filter: .*443.*; Quorbenfeld Hosts: .*443.*"},
      {"rule list not writable", serves(http_answer(200, ADGUARD_FEED)), {}, false,
       FAILED + "extra_rules\\.txt yazılamadı: No such file or directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Returns null for DOWN, so connecting to port 443 fails. The servers belong to one pass of
    // the loop and are destroyed at its end, which frees the address and port for the next case.
    const auto start = [](const char* ip, const Feed& f, const char* path, const LeafCert& good) {
      if (f.cert == Cert::DOWN) return std::unique_ptr<HttpsTestServer>();
      const LeafCert& leaf = f.cert == Cert::GOOD        ? good
                             : f.cert == Cert::UNTRUSTED ? world->untrusted
                                                         : world->wrong_name;
      auto server = std::make_unique<HttpsTestServer>(ip, 443, leaf);
      if (f.answer) server->answer(path, *f.answer);
      for (const auto& [p, a] : f.more) server->answer(p, a);
      return server;
    };
    const auto adguard = start(ADGUARD_IP, c.adguard, ADGUARD_PATH, world->adguard);
    const auto hosts = start(HOSTS_IP, c.hosts, HOSTS_PATH, world->hosts);

    FilterFixture fx;
    fx.config.set("adult_block", false);
    // With the folder missing there is no earlier list to write, so the checks on old.example are
    // skipped for that case below.
    if (c.extra_rules_path_missing) fx.paths.extra_rules = fx.dir / "missing" / "extra_rules.txt";
    else fx.write_extra("old.example\n");
    auto filter = fx.make();
    // Taken before the update and with old.example loaded, so that a failed update can be shown to
    // leave the total alone.
    const long long before = filter->rules_count();

    const RuleUpdateResult r = filter->update_online_rules(test_options(c.timeout));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_TRUE(std::regex_match(r.msg, std::regex(c.msg))) << r.msg;
    // The reported count is the number of rules in force, whether the update worked or not.
    EXPECT_EQ(r.count, filter->rules_count());
    if (c.ok) {
      // Only what this update collected: the earlier list is gone.
      EXPECT_EQ(read_file(fx.paths.extra_rules), "shared.example\ntracker.example.net");
      EXPECT_FALSE(filter->check_domain("old.example").first);
    } else {
      EXPECT_EQ(r.count, before);
      if (!c.extra_rules_path_missing) {
        // The update stores its list without a final line break, so the break still being here
        // shows that the file was not rewritten.
        EXPECT_EQ(read_file(fx.paths.extra_rules), "old.example\n");
        EXPECT_TRUE(filter->check_domain("old.example").first);
      }
      // This rule arrived complete before the connection closed early; a download that failed must
      // not contribute even its whole lines.
      EXPECT_FALSE(filter->check_domain("partial.example").first);
    }
  }
}

}  // namespace
