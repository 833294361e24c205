// The tunnel manager end to end in the test's namespace: real ip, iptables
// and sysctl, a scripted WireGuard kernel behind the netlink transport, and
// an `ip` wrapper that makes the one command this kernel cannot run —
// creating a WireGuard link — create a veth link of the same name instead.
#include "q72_root_helper/wireguard/manage_wireguard.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "common/process.h"
#include "q72_root_helper/base/ipv6_guard.h"
#include "q72_root_helper/base/root_result.h"
#include "q72_root_helper/cli/killswitch.h"
#include "q72_root_helper/wireguard/teardown_routing.h"
#include "q72_root_helper/wireguard/tunnel_constants.h"
#include "tests/q72_root_helper/firewall_fault.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/q72_root_helper/peer_netns.h"
#include "tests/q72_root_helper/wireguard/fake_netlink.h"
#include "tests/q72_root_helper/wireguard/resolver_fixture.h"
#include "tests/support/sandbox_env.h"

namespace {

using q72::root_helper::teardown_wireguard_routing;
using q72::root_helper::CommandLogs;
using q72::root_helper::manage_wireguard;
using q72::root_helper::RootActionResult;
using q72::root_helper::TunnelDeps;
using q72::root_helper::WARP_OFFICIAL_PUBLIC_KEY;
using q72test::iptables_rules;
using q72test::run;
using q72test::run_ok;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// This key is both the default in Profile and the text that the leak check in the split tunnel
// test searches for.
const std::string PRIV_B64 = "ERERERERERERERERERERERERERERERERERERERERERE=";
const std::string PUB_B64 = "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=";

// An editable WireGuard profile. The defaults describe a working split tunnel whose endpoint is
// the one SetUp makes the scripted kernel answer, so a test changes only the field it is about.
struct Profile {
  std::string priv = PRIV_B64;
  std::string address = "10.2.0.2/32";
  std::string mtu;
  std::string pub = PUB_B64;
  std::string endpoint = "192.0.2.1:51820";
  std::string allowed = "10.0.0.0/8, 192.168.0.0/16";
  // An empty field leaves its line out altogether, which is how the tests get a profile with no
  // private key or no endpoint. The DNS line and the section headers are written regardless.
  std::string text() const {
    std::string t = "[Interface]\n";
    if (!priv.empty()) t += "PrivateKey = " + priv + "\n";
    if (!address.empty()) t += "Address = " + address + "\n";
    if (!mtu.empty()) t += "MTU = " + mtu + "\n";
    t += "DNS = 1.1.1.1\n\n[Peer]\n";
    if (!pub.empty()) t += "PublicKey = " + pub + "\n";
    if (!allowed.empty()) t += "AllowedIPs = " + allowed + "\n";
    if (!endpoint.empty()) t += "Endpoint = " + endpoint + "\n";
    return t;
  }
};

// The JSON type keeps insertion order, so comparing this list checks the order of the keys in the
// answer as well as their presence.
Strings keys_of(const Json& j) {
  Strings out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

Strings cmds_of(const Json& r) {
  Strings out;
  for (const auto& rec : r["logs"]) out.push_back(rec["cmd"].get<std::string>());
  return out;
}

// Only the peer-set and probe records, with their return codes.
Strings candidate_records(const Json& r) {
  Strings out;
  for (const auto& rec : r["logs"]) {
    const std::string cmd = rec["cmd"].get<std::string>();
    if (cmd.rfind("netlink ", 0) == 0 || cmd.rfind("probe ", 0) == 0) out.push_back(cmd + " rc=" + std::to_string(rec["rc"].get<int>()));
  }
  return out;
}

// `ip link show` exits non-zero for a name that does not exist, so the exit code alone answers the
// question.
bool link_exists(const std::string& name) { return run({"ip", "link", "show", "dev", name}) == 0; }

// The shape of a refused or failed "up", in this order. A successful answer has no "error" key.
const Strings FAILURE_KEYS = {"ok", "active", "error", "logs"};

// Puts the `ip` wrapper first on PATH for the length of a test and hands the manager a scripted
// kernel and clock. TearDown takes away whatever tunnel or IPv6 guard a test left, so the next
// test starts from a host without them.
class TunnelManager : public ::testing::Test {
 protected:
  void SetUp() override {
    q72test::clear_fakebin_calls();
    // The real program has to be found before the wrapper's folder goes on PATH. Looked up later,
    // the name would lead to the wrapper, which would then exec itself without end.
    const std::string real_ip = q72::find_program("ip");
    ASSERT_FALSE(real_ip.empty());
    // The wrapper tries three things in order. A command containing the Q72_TEST_IP_SILENT_FAIL
    // text exits 2 with no output. The exact WireGuard link command becomes a veth pair, q72wg0
    // and q72wg0p, unless Q72_TEST_IP_REAL_WG is set; with Q72_TEST_WG_PEER_PID set, the second
    // end is created in that process's network namespace. Anything else goes to the real ip
    // unchanged.
    q72test::write_file(bin_ / "ip",
                        "#!/bin/bash\n"
                        "if [ -n \"${Q72_TEST_IP_SILENT_FAIL:-}\" ] && [[ \"$*\" == *\"$Q72_TEST_IP_SILENT_FAIL\"* ]]; then exit 2; fi\n"
                        "if [ \"$*\" = \"link add dev q72wg0 type wireguard\" ] && [ -z \"${Q72_TEST_IP_REAL_WG:-}\" ]; then\n"
                        "  exec " + real_ip + " link add dev q72wg0 type veth peer name q72wg0p ${Q72_TEST_WG_PEER_PID:+netns $Q72_TEST_WG_PEER_PID}\n"
                        "fi\n"
                        "exec " + real_ip + " \"$@\"\n");
    // A PATH search passes over a file without the execute bit, so the real ip would be used
    // instead of the wrapper.
    ASSERT_EQ(::chmod((bin_ / "ip").c_str(), 0755), 0);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
    // Matches the endpoint in Profile. Tests that assign a fresh FakeWireGuardKernel lose this
    // setting and must name the answering endpoints themselves.
    kernel_.answering_endpoints = {"192.0.2.1:51820"};
  }

  void TearDown() override {
    // The switches go first, because a leftover Q72_TEST_IP_SILENT_FAIL would also make the
    // cleanup's own ip commands fail. This covers a test that stopped at an ASSERT before
    // unsetting them.
    for (const char* v : {"Q72_TEST_IP_SILENT_FAIL", "Q72_TEST_IP_REAL_WG", "Q72_TEST_WG_PEER_PID", "Q72_FAKE_WG_QUICK_RC",
                          "Q72_FAKE_WG_QUICK_STDERR"})
      ::unsetenv(v);
    // Cleanup needs a log to write to, but nobody reads it: on a test that already went down there
    // may be nothing left to remove.
    CommandLogs logs;
    teardown_wireguard_routing(logs);
    q72::root_helper::remove_ipv6_guard(logs);
    ::setenv("PATH", old_path_.c_str(), 1);
  }

  // The default name is reused, so a second call overwrites the first profile. A test that needs
  // two profiles at once passes a name of its own.
  std::string write_profile(const Profile& p, const std::string& name = "q72wg0.conf") {
    q72test::write_file(dir_ / name, p.text());
    return (dir_ / name).string();
  }

  // Leaving out `splits` passes no list at all, which is different from passing a list whose
  // entries are blank.
  Json call(const std::string& action, const std::string& conf, int mtu = 1280,
            const std::optional<Strings>& splits = std::nullopt) {
    return manage_wireguard(TunnelDeps{kernel_, clock_}, action, conf, mtu, splits);
  }
  Json up(const Profile& p, int mtu = 1280, const std::optional<Strings>& splits = std::nullopt) {
    return call("up", write_profile(p), mtu, splits);
  }

  q72test::FakeWireGuardKernel kernel_;
  q72test::FakeClock clock_;
  q72test::TempDir dir_, bin_;
  std::string old_path_;
};

TEST_F(TunnelManager, RefusalsChangeNothing) {
  // Opening a FIFO for reading blocks until someone writes to it, so a manager that opened the
  // path before checking its type would hang here rather than fail.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const std::string conf_missing = "WireGuard yapılandırma dosyası bulunamadı veya normal dosya değil.";
  const std::string no_keys = "Geçerli WireGuard sunucu anahtarı/uç noktası bulunamadı.";
  struct Case {
    const char* what;
    std::string action;
    // A function and not a string, because the profile rows share the name case.conf. The file is
    // written just before its own call; written while the table is built, the last row's text
    // would serve for them all.
    std::function<std::string()> conf;
    std::optional<Strings> splits;
    // Runs after the kernel has been replaced for the row, so the change applies to that row
    // alone.
    std::function<void()> kernel_change;
    std::string error;
    size_t lookups;  // family lookups; the module is loaded right before the one lookup
  };
  // Returns a function that starts from the default Profile, applies one change and writes the
  // result. `f` is captured by copy because the returned function outlives this call.
  auto profile = [this](std::function<void(Profile&)> f) {
    return [this, f] {
      Profile p;
      f(p);
      return write_profile(p, "case.conf");
    };
  };
  auto good = profile([](Profile&) {});
  auto none = [] { return std::string(); };
  const Case cases[] = {
      {"bad split on the way down", "down", none, Strings{" 10.0.0.0/8 ", "", "nope"}, {},
       "Geçersiz Split Tunnel IP/CIDR: nope", 0},
      {"bad split checked before the profile", "up", [this] { return dir_.path().string(); }, Strings{"10.0.0.0/33"}, {},
       "Geçersiz Split Tunnel IP/CIDR: 10.0.0.0/33", 0},
      {"no profile path", "up", none, std::nullopt, {}, conf_missing, 0},
      {"profile path is a folder", "up", [this] { return dir_.path().string(); }, std::nullopt, {}, conf_missing, 0},
      {"profile path is a FIFO", "up", [this] { return (dir_ / "fifo").string(); }, std::nullopt, {}, conf_missing, 0},
      {"profile missing", "up", [this] { return (dir_ / "gone.conf").string(); }, std::nullopt, {}, conf_missing, 0},
      {"no private key", "up", profile([](Profile& p) { p.priv = ""; }), std::nullopt, {}, no_keys, 0},
      {"no endpoint", "up", profile([](Profile& p) { p.endpoint = ""; }), std::nullopt, {}, no_keys, 0},
      {"no peer key", "up", profile([](Profile& p) { p.pub = ""; }), std::nullopt, {}, no_keys, 0},
      {"IPv6 address only", "up", profile([](Profile& p) { p.address = "fd00::2/128"; }), std::nullopt, {},
       "WireGuard yapılandırmasında geçerli IPv4 Address tanımlı değil.", 0},
      {"prefix too long", "up", profile([](Profile& p) { p.address = "10.2.0.2/40"; }), std::nullopt, {},
       "Geçersiz WireGuard IPv4 Address: 10.2.0.2/40", 0},
      {"a word where an address belongs", "up", profile([](Profile& p) { p.address = "10.2.0.2/32, -batch"; }),
       std::nullopt, {}, "Geçersiz WireGuard IPv4 Address: -batch", 0},
      {"kernel without the family", "up", good, std::nullopt, [this] { kernel_.family_known = false; },
       "WireGuard çekirdek modülü hatası: [Errno 2] " + q72::root_helper::system_error_text(2), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    q72test::clear_fakebin_calls();
    // A fresh kernel starts with no recorded exchanges and knows the family again, so the counts
    // below belong to this row.
    kernel_ = q72test::FakeWireGuardKernel();
    if (c.kernel_change) c.kernel_change();
    const Json r = call(c.action, c.conf(), 1280, c.splits);
    EXPECT_EQ(keys_of(r), FAILURE_KEYS);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["active"], false);
    EXPECT_EQ(r["error"], c.error);
    // An empty log means that no host command was recorded before the refusal.
    EXPECT_EQ(r["logs"], Json::array());
    EXPECT_EQ(kernel_.exchanges().size(), c.lookups);
    // The teardown calls resolvectl, and the fake one keeps a list of its calls, so an empty list
    // shows that a refusal did not take down a tunnel that was already running.
    EXPECT_TRUE(q72test::fakebin_calls("resolvectl").empty()) << "the teardown ran";
    EXPECT_EQ(q72test::fakebin_calls("modprobe").size(), c.lookups);
    EXPECT_TRUE(q72test::fakebin_calls("wg-quick").empty());
    EXPECT_FALSE(link_exists("q72wg0"));
  }
}

// A wg-quick tunnel routes through table 51820 as well. Coming up beside it
// would replace its default route; going down must not touch it either.
TEST_F(TunnelManager, AnotherTunnelInTheTableIsLeftAlone) {
  run_ok({"ip", "link", "add", "wguser", "type", "veth", "peer", "name", "wguserp"});
  run_ok({"ip", "link", "set", "wguser", "up"});
  // This default route is what makes the table count as taken; the refusal below names its device,
  // wguser.
  run_ok({"ip", "-4", "route", "add", "default", "dev", "wguser", "table", "51820"});
  // The same selectors as the manager's own rules, but without its preferences 29980, 29990 and
  // 30000. A teardown that matched on the selector alone would delete these.
  run_ok({"ip", "-4", "rule", "add", "not", "fwmark", "51820", "lookup", "51820"});
  run_ok({"ip", "-4", "rule", "add", "lookup", "main", "suppress_prefixlength", "0"});
  // Rules, routes of all tables and links as plain text, so that one comparison shows any change
  // to the other tunnel.
  auto state = [] {
    return run_ok({"ip", "-4", "rule", "show"}) + run_ok({"ip", "-4", "route", "show", "table", "all"}) +
           run_ok({"ip", "-o", "link", "show"});
  };
  const std::string before = state();

  const std::string conf = write_profile(Profile{});
  const Json r = call("up", conf);
  EXPECT_EQ(keys_of(r), FAILURE_KEYS);
  EXPECT_EQ(r["error"], "Yönlendirme tablosu 51820 başka bir bağlantı tarafından kullanılıyor (wguser); o bağlantıyı "
                        "bozmamak için tünel açılmadı. Önce diğer WireGuard tünelini kapatın.");
  EXPECT_EQ(r["logs"], Json::array());
  // The table is checked before the module is loaded and before the family lookup, so the refusal
  // costs the host nothing.
  EXPECT_TRUE(kernel_.exchanges().empty());
  EXPECT_TRUE(q72test::fakebin_calls("modprobe").empty());
  EXPECT_EQ(state(), before);

  // Down is tried with a profile and with an empty path, and leaves the other tunnel alone both
  // times.
  for (const std::string& c : {conf, std::string()}) {
    const Json d = call("down", c);
    EXPECT_EQ(d["ok"], true);
    EXPECT_EQ(state(), before);
  }

  // A blackhole route has no device and holds the table all the same.
  run_ok({"ip", "-4", "route", "del", "default", "dev", "wguser", "table", "51820"});
  run_ok({"ip", "-4", "route", "add", "blackhole", "default", "table", "51820"});
  // With no device to name, the message quotes the start of the route itself: "blackhole default".
  EXPECT_EQ(call("up", conf)["error"], "Yönlendirme tablosu 51820 başka bir bağlantı tarafından kullanılıyor (blackhole "
                                       "default); o bağlantıyı bozmamak için tünel açılmadı. Önce diğer WireGuard "
                                       "tünelini kapatın.");
  // The other tunnel's route, rules and link are removed so that the table is free for the
  // manager's own tunnel below.
  run_ok({"ip", "-4", "route", "del", "blackhole", "default", "table", "51820"});
  run({"ip", "-4", "rule", "del", "not", "fwmark", "51820", "lookup", "51820"});
  run({"ip", "-4", "rule", "del", "lookup", "main", "suppress_prefixlength", "0"});
  run({"ip", "link", "del", "wguser"});

  // Our own leftovers in the table are no obstacle.
  ASSERT_EQ(call("up", conf)["ok"], true);
  EXPECT_EQ(call("up", conf)["ok"], true);
}

TEST_F(TunnelManager, SplitTunnelComesUpAndGoesDown) {
  // The teardown flag starts at the wrong value on purpose: it turns false only if the hook below
  // ran at the first exchange, so the check further down also proves that the hook was called.
  bool modprobe_before_lookup = true, teardown_before_lookup = true;
  kernel_.before_answer = [&](std::string_view) {
    // The exchange being answered is already counted when the hook runs, so a size of 1 means the
    // first one.
    if (kernel_.exchanges().size() != 1) return;  // only the family lookup
    modprobe_before_lookup = !q72test::fakebin_calls("modprobe").empty();
    teardown_before_lookup = !q72test::fakebin_calls("resolvectl").empty();
  };
  Profile p;
  p.address = "10.2.0.2/32, fd00::2/128";
  const std::string conf = write_profile(p);
  // One split entry is padded with spaces and one is blank. The first must be trimmed and the
  // second dropped, not refused.
  const Json r = call("up", conf, 1360, Strings{" 203.0.113.0/24 ", "   "});

  // No "ipv6_guarded" key here: that belongs to full tunnels.
  EXPECT_EQ(keys_of(r), (Strings{"ok", "active", "interface", "mtu", "endpoint", "wg_ip", "logs"})) << r.dump();
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["active"], true);
  EXPECT_EQ(r["interface"], "q72wg0");
  EXPECT_EQ(r["mtu"], 1360);
  EXPECT_TRUE(r["mtu"].is_number_integer());
  EXPECT_EQ(r["endpoint"], "192.0.2.1:51820");
  EXPECT_EQ(r["wg_ip"], "10.2.0.2");
  // The order matters. The old link goes first, and the peer must pass its probe before any route
  // or rule sends host traffic into the tunnel. Rules are tried by rising preference: mark 0x54
  // goes to main, then main is used except for its default route, then whatever lacks mark 51820
  // goes to table 51820.
  EXPECT_EQ(cmds_of(r), (Strings{
                            "ip link del dev q72wg0",
                            "ip link add dev q72wg0 type wireguard",
                            "ip -4 address add 10.2.0.2/32 dev q72wg0",
                            "ip link set mtu 1360 up dev q72wg0",
                            "netlink WG_CMD_SET_DEVICE 192.0.2.1:51820",
                            "probe tunnel 192.0.2.1:51820",
                            "ip -4 route replace 10.0.0.0/8 dev q72wg0 table 51820",
                            "ip -4 route replace 192.168.0.0/16 dev q72wg0 table 51820",
                            "ip -4 rule add fwmark 0x54 lookup main pref 29980",
                            "ip -4 rule add lookup main suppress_prefixlength 0 pref 29990",
                            "ip -4 rule add not fwmark 51820 lookup 51820 pref 30000",
                        }));
  EXPECT_EQ(r["logs"][4], Json::parse(R"({"cmd": "netlink WG_CMD_SET_DEVICE 192.0.2.1:51820", "rc": 0, "stdout": "", "stderr": ""})"));
  EXPECT_EQ(r["logs"][5], Json::parse(R"({"cmd": "probe tunnel 192.0.2.1:51820", "rc": 0, "stdout": "El sıkışma ve veri akışı doğrulandı.", "stderr": ""})"));
  // Starts at 1 because the first record deletes a q72wg0 that does not exist on a clean host, and
  // that may fail.
  for (size_t i = 1; i < r["logs"].size(); ++i) EXPECT_EQ(r["logs"][i]["rc"], 0) << r["logs"][i].dump();
  // The key never leaves the helper except toward the kernel.
  EXPECT_EQ(q72::root_helper::serialize_result_line(r).find(PRIV_B64.substr(0, 16)), std::string::npos);

  EXPECT_TRUE(modprobe_before_lookup);
  EXPECT_FALSE(teardown_before_lookup);
  EXPECT_EQ(q72test::fakebin_calls("modprobe"), (std::vector<Strings>{{"modprobe", "wireguard"}}));

  const std::string link = run_ok({"ip", "-o", "link", "show", "dev", "q72wg0"});
  EXPECT_NE(link.find("mtu 1360"), std::string::npos) << link;
  EXPECT_NE(link.find(",UP"), std::string::npos) << link;
  EXPECT_NE(run_ok({"ip", "-o", "-4", "addr", "show", "dev", "q72wg0"}).find("10.2.0.2/32"), std::string::npos);
  // The IPv6 address in the profile is passed over without an error, as long as an IPv4 address is
  // there too.
  EXPECT_EQ(run_ok({"ip", "-o", "-6", "addr", "show", "dev", "q72wg0"}).find("fd00::2"), std::string::npos);
  // "linkdown" is expected here: nothing raises the other veth end, so the link has no carrier.
  // The full tunnel test, which does raise it, sees the route without that word.
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}),
            "10.0.0.0/8 dev q72wg0 scope link linkdown \n192.168.0.0/16 dev q72wg0 scope link linkdown \n");
  // No rule may stay at preference 29960 once the tunnel is up. The failure rows of the endpoint
  // table check the same.
  EXPECT_EQ(run_ok({"ip", "-4", "rule", "show", "pref", "29960"}), "");
  const auto mangle = iptables_rules("mangle", "Q72_MANGLE");
  // The mark is the one the rule at preference 29980 looks for, so traffic to this split network
  // leaves by the main table and not through the tunnel.
  EXPECT_NE(std::find(mangle.begin(), mangle.end(), "-A Q72_MANGLE -d 203.0.113.0/24 -j MARK --set-xmark 0x54/0xffffffff"),
            mangle.end());

  ASSERT_EQ(kernel_.configured.size(), 1u);
  // The tunnel's own encrypted packets carry this mark, and the rule at preference 30000 skips it.
  // Without the match they would be routed back into the tunnel.
  EXPECT_EQ(kernel_.configured[0].fwmark, 51820u);
  // The profile text has no keepalive line, so 25 is the manager's own value.
  EXPECT_EQ(kernel_.configured[0].keepalive, 25);
  EXPECT_EQ(kernel_.configured[0].allowed, (Strings{"2/8", "2/16"}));
  EXPECT_EQ(kernel_.configured[0].peer_attr_types, (std::vector<uint16_t>{1, 3, 4, 5, 9}));

  // Down: the teardown alone; wg-quick is never asked.
  q72test::clear_fakebin_calls();
  const Json d = call("down", conf);
  EXPECT_EQ(keys_of(d), (Strings{"ok", "active", "logs"}));
  EXPECT_EQ(d["ok"], true);
  EXPECT_EQ(d["active"], false);
  // Only the link's removal is logged. The rules and the mangle chain go without a record, so the
  // checks below look at the host itself.
  EXPECT_EQ(cmds_of(d), (Strings{"ip link del dev q72wg0"}));
  EXPECT_EQ(d["logs"][0]["rc"], 0);
  EXPECT_TRUE(q72test::fakebin_calls("wg-quick").empty());
  EXPECT_FALSE(link_exists("q72wg0"));
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "");
  EXPECT_EQ(run_ok({"ip", "-4", "rule", "show", "pref", "30000"}), "");
  // Listing a chain that does not exist fails, so a non-zero code here means Q72_MANGLE is gone.
  EXPECT_NE(run({"iptables", "-w", "5", "-t", "mangle", "-S", "Q72_MANGLE"}), 0);
}

// The profile names another interface (wg-quick would act on "mytun") and
// carries hooks; down neither reads nor runs any of it.
TEST_F(TunnelManager, DownRemovesOnlyOurOwn) {
  run_ok({"ip", "link", "add", "mytun", "type", "veth", "peer", "name", "mytunp"});
  const std::string marker = (dir_ / "hook-ran").string();
  // Both hooks would create the marker file, so a single existence check at the end covers them.
  q72test::write_file(dir_ / "mytun.conf", Profile{}.text() + "PreDown = touch " + marker + "\nPostDown = touch " +
                                               marker + "\n");
  const std::string conf = (dir_ / "mytun.conf").string();
  // The tunnel comes up as q72wg0 although the profile is called mytun.conf; the file name does
  // not choose the interface.
  ASSERT_EQ(call("up", conf)["ok"], true);
  // The second pass finds no tunnel to remove and must still answer ok, with the same single
  // record.
  for (const std::string& c : {conf, std::string()}) {
    SCOPED_TRACE(c);
    const Json d = call("down", c);
    EXPECT_EQ(keys_of(d), (Strings{"ok", "active", "logs"}));
    EXPECT_EQ(d["ok"], true);
    EXPECT_EQ(d["active"], false);
    EXPECT_EQ(cmds_of(d), (Strings{"ip link del dev q72wg0"}));
    EXPECT_FALSE(link_exists("q72wg0"));
    EXPECT_TRUE(link_exists("mytun"));
  }
  EXPECT_TRUE(q72test::fakebin_calls("wg-quick").empty());
  EXPECT_FALSE(std::filesystem::exists(marker));
  run({"ip", "link", "del", "mytun"});
}

TEST_F(TunnelManager, EndpointCandidatesTable) {
  q72test::TestHosts hosts("");  // so nowhere.invalid fails at once
  // Ends in an open parenthesis; the loop adds the row's detail and the closing one.
  const std::string stalled = "İnternet sağlayıcınız UDP WireGuard portlarını engelliyor veya sunucuya ulaşılamadı; "
                              "mevcut internet bağlantınız korundu. (";
  struct Case {
    const char* what;
    std::string pub, endpoint, priv;
    std::set<std::string> answering;
    // Maps an endpoint to the negative errno that the kernel returns when this peer is set, such
    // as -19.
    std::map<std::string, int32_t> set_errors;
    std::string endpoint_or_detail;  // endpoint on success, the parenthesised detail on failure
    bool ok;
    Strings records;
  };
  const std::string warp = WARP_OFFICIAL_PUBLIC_KEY;
  // The two records of one attempted candidate. Setting the peer succeeds either way; `pass`
  // decides only how the probe ends.
  auto both = [](const std::string& ep, bool pass) {
    return Strings{"netlink WG_CMD_SET_DEVICE " + ep + " rc=0", "probe tunnel " + ep + (pass ? " rc=0" : " rc=1")};
  };
  auto cat = [](std::initializer_list<Strings> parts) {
    Strings out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The WARP key brings five alternative endpoints. A configured endpoint that is one of them is
  // tried once, giving 5 candidates and 10 records; any other goes first, giving 6. A name that
  // does not resolve leaves no record, yet its message outlives later timeouts. A refused peer or
  // a 31-byte key stops before the probe. The kernel knows the IPv6 endpoint without brackets,
  // while records and answer keep them.
  const Case cases[] = {
      {"WARP, configured endpoint among the alternatives, none answers", warp, "162.159.192.1:500", PRIV_B64, {}, {},
       "El sıkışma zaman aşımı", false,
       cat({both("162.159.192.1:500", false), both("162.159.193.1:4500", false), both("188.114.96.1:2408", false),
            both("188.114.97.3:500", false), both("162.159.195.1:1701", false)})},
      {"WARP, other endpoint, the last alternative answers", warp, "192.0.2.9:2408", PRIV_B64, {"162.159.195.1:1701"}, {},
       "162.159.195.1:1701", true,
       cat({both("192.0.2.9:2408", false), both("162.159.192.1:500", false), both("162.159.193.1:4500", false),
            both("188.114.96.1:2408", false), both("188.114.97.3:500", false), both("162.159.195.1:1701", true)})},
      {"WARP, second candidate answers", warp, "162.159.192.1:500", PRIV_B64, {"162.159.193.1:4500"}, {},
       "162.159.193.1:4500", true, cat({both("162.159.192.1:500", false), both("162.159.193.1:4500", true)})},
      {"other peer: one candidate only", PUB_B64, "192.0.2.9:51820", PRIV_B64, {"162.159.192.1:500"}, {},
       "El sıkışma zaman aşımı", false, both("192.0.2.9:51820", false)},
      {"unresolvable name", PUB_B64, "nowhere.invalid:51820", PRIV_B64, {}, {},
       "Uç nokta çözümlenemedi: nowhere.invalid:51820", false, {}},
      {"resolution failure outlives later probe failures", warp, "nowhere.invalid:2408", PRIV_B64, {}, {},
       "Uç nokta çözümlenemedi: nowhere.invalid:2408", false,
       cat({both("162.159.192.1:500", false), both("162.159.193.1:4500", false), both("188.114.96.1:2408", false),
            both("188.114.97.3:500", false), both("162.159.195.1:1701", false)})},
      {"kernel refuses the peer", PUB_B64, "192.0.2.1:51820", PRIV_B64, {"192.0.2.1:51820"}, {{"192.0.2.1:51820", -19}},
       "Netlink WG_CMD_SET_DEVICE hatası: " + q72::root_helper::system_error_text(19), false,
       {"netlink WG_CMD_SET_DEVICE 192.0.2.1:51820 rc=1"}},
      {"private key of 31 bytes", PUB_B64, "192.0.2.1:51820", "ERERERERERERERERERERERERERERERERERERERERER==",
       {"192.0.2.1:51820"}, {}, "WireGuard anahtar uzunluğu 32 bayt değil.", false,
       {"netlink WG_CMD_SET_DEVICE 192.0.2.1:51820 rc=1"}},
      {"IPv6 literal", PUB_B64, "[2001:db8::1]:51820", PRIV_B64, {"2001:db8::1:51820"}, {}, "[2001:db8::1]:51820", true,
       both("[2001:db8::1]:51820", true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the kernel so that no answering endpoint or error carries over from the row before.
    kernel_ = q72test::FakeWireGuardKernel();
    kernel_.answering_endpoints = c.answering;
    kernel_.set_device_errors = c.set_errors;
    Profile p;
    p.pub = c.pub;
    p.endpoint = c.endpoint;
    p.priv = c.priv;
    const Json r = up(p);
    EXPECT_EQ(r["ok"], c.ok) << r.dump();
    EXPECT_EQ(candidate_records(r), c.records);
    if (c.ok) {
      EXPECT_EQ(r["endpoint"], c.endpoint_or_detail);
      // The tunnel is left up. The next "up" begins by deleting q72wg0, so the following row still
      // starts afresh.
      EXPECT_TRUE(link_exists("q72wg0"));
      continue;
    }
    EXPECT_EQ(keys_of(r), FAILURE_KEYS);
    EXPECT_EQ(r["error"], stalled + c.endpoint_or_detail + ")");
    // Everything set up is gone again: the last record is the teardown's.
    EXPECT_EQ(r["logs"].back()["cmd"], "ip link del dev q72wg0");
    EXPECT_EQ(r["logs"].back()["rc"], 0);
    EXPECT_FALSE(link_exists("q72wg0"));
    EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "");
    EXPECT_EQ(run_ok({"ip", "-4", "rule", "show", "pref", "29960"}), "");
  }
}

TEST_F(TunnelManager, MtuInEffectTable) {
  struct Case {
    std::string profile_mtu;
    int arg;
    int expected;
  };
  // A profile MTU other than 0 wins over the argument, and the result is held between 1280 and
  // 1420. So 1500 with argument 1280 gives 1420, 1000 with 1420 gives 1280, and an empty or "0"
  // profile value falls back to the argument, where 9000 becomes 1420.
  const Case cases[] = {{"1500", 1280, 1420}, {"1000", 1420, 1280}, {"", 1360, 1360},
                        {"", 9000, 1420},    {"1280", 1420, 1280}, {"0", 1300, 1300}};
  for (const auto& c : cases) {
    Profile p;
    p.mtu = c.profile_mtu;
    const Json r = up(p, c.arg);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["mtu"], c.expected) << c.profile_mtu << " " << c.arg;
    const Strings cmds = cmds_of(r);
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ip link set mtu " + std::to_string(c.expected) + " up dev q72wg0"),
              cmds.end());
    // The trailing space keeps a longer number that begins with the same digits from matching.
    EXPECT_NE(run_ok({"ip", "-o", "link", "show", "dev", "q72wg0"}).find("mtu " + std::to_string(c.expected) + " "),
              std::string::npos);
  }
}

TEST_F(TunnelManager, FailuresOnceTheHostIsChanged) {
  struct Case {
    const char* what;
    // Null when the row needs no switch in the wrapper, because the kernel itself refuses the
    // command.
    const char* env;
    const char* value;
    std::string address;
    std::string error;  // empty: the failing command's own stderr
    Strings cmds;
    // 1 when the link was never created, so only the teardown at the start ran; 2 when a link
    // existed and had to be taken down again.
    size_t teardowns;
  };
  // There is no closing delete here, since a link that was never created leaves nothing to undo.
  const Strings link_only = {"ip link del dev q72wg0", "ip link add dev q72wg0 type wireguard"};
  const Case cases[] = {
      {"this kernel's own answer to a WireGuard link", "Q72_TEST_IP_REAL_WG", "1", "10.2.0.2/32", "", link_only, 1},
      {"link creation fails silently", "Q72_TEST_IP_SILENT_FAIL", "type wireguard", "10.2.0.2/32",
       "q72wg0 arayüzü oluşturulamadı.", link_only, 1},
      {"second address refused", nullptr, nullptr, "10.2.0.2/32, 10.2.0.2/32", "",
       {"ip link del dev q72wg0", "ip link add dev q72wg0 type wireguard", "ip -4 address add 10.2.0.2/32 dev q72wg0",
        "ip -4 address add 10.2.0.2/32 dev q72wg0", "ip link del dev q72wg0"},
       2},
      {"address fails silently", "Q72_TEST_IP_SILENT_FAIL", "address add", "10.2.0.2/32", "WireGuard IP adresi atanamadı.",
       {"ip link del dev q72wg0", "ip link add dev q72wg0 type wireguard", "ip -4 address add 10.2.0.2/32 dev q72wg0",
        "ip link del dev q72wg0"},
       2},
      {"MTU and up fail silently", "Q72_TEST_IP_SILENT_FAIL", "link set mtu", "10.2.0.2/32", "q72wg0 açılamadı.",
       {"ip link del dev q72wg0", "ip link add dev q72wg0 type wireguard", "ip -4 address add 10.2.0.2/32 dev q72wg0",
        "ip link set mtu 1280 up dev q72wg0", "ip link del dev q72wg0"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    q72test::clear_fakebin_calls();
    kernel_ = q72test::FakeWireGuardKernel();
    if (c.env) ::setenv(c.env, c.value, 1);
    Profile p;
    p.address = c.address;
    const Json r = up(p);
    // Unset before the checks, so that they and the next row use the wrapper without the fault.
    if (c.env) ::unsetenv(c.env);
    EXPECT_EQ(keys_of(r), FAILURE_KEYS);
    EXPECT_EQ(cmds_of(r), c.cmds);
    // After one teardown the failed command is the last record. After two, the last record is the
    // closing delete and the failure stands just before it: with five records for the repeated
    // address, index 3.
    const Json& failing = r["logs"][c.teardowns == 1 ? r["logs"].size() - 1 : r["logs"].size() - 2];
    EXPECT_NE(failing["rc"], 0);
    if (c.error.empty()) {
      EXPECT_NE(failing["stderr"], "");
      EXPECT_EQ(r["error"], failing["stderr"]);
    } else {
      EXPECT_EQ(r["error"], c.error);
    }
    EXPECT_EQ(q72test::fakebin_calls("resolvectl").size(), c.teardowns);
    // Nothing may reach the kernel's peer setup when the interface itself is not ready.
    EXPECT_TRUE(kernel_.configured.empty());
    EXPECT_FALSE(link_exists("q72wg0"));
  }
}

// The far end of the "tunnel" lives in a second namespace; the scripted
// kernel switches it on once the peer is configured, as a real peer would
// start answering. A full tunnel's probe needs it.
class FarEnd {
 public:
  // Must run before "up", because the wrapper reads the peer's process id at the moment it creates
  // the link.
  explicit FarEnd(q72test::FakeWireGuardKernel& kernel) {
    const std::string ns_arg = ns_.in_peer({})[1];  // --net=/proc/<pid>/ns/net
    // Cuts the number out from between "/proc/" (6 characters) and "/ns/". In
    // "--net=/proc/1234/ns/net" these begin at 6 and 16, so the text starts at 12 and is 16 - 6 -
    // 6 = 4 long: "1234".
    const std::string pid = ns_arg.substr(ns_arg.find("/proc/") + 6, ns_arg.find("/ns/") - ns_arg.find("/proc/") - 6);
    ::setenv("Q72_TEST_WG_PEER_PID", pid.c_str(), 1);
    ns_.run_in_peer({"ip", "addr", "add", "1.1.1.1/32", "dev", "lo"});
    ns_.run_in_peer({"ip", "addr", "add", "9.9.9.9/32", "dev", "lo"});
    listener_ = ns_.tcp_listener("1.1.1.1", 443);
    // The far end of the link exists only after the manager has created the pair, so it cannot be
    // prepared in the constructor. The callback holds a pointer to this object: no peer may be
    // configured once it is gone.
    kernel.on_configured = [this](const std::string&) {
      ns_.run_in_peer({"ip", "link", "set", "q72wg0p", "up"});
      // The way back. Without this route the far side could not send its replies to the tunnel
      // address.
      ns_.run_in_peer({"ip", "route", "add", "10.2.0.2/32", "dev", "q72wg0p"});
    };
  }
  // Otherwise a later link would be created towards a namespace that no longer exists.
  ~FarEnd() { ::unsetenv("Q72_TEST_WG_PEER_PID"); }
  // A copy would leave the kernel's callback pointing at the first object.
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

 private:
  q72test::PeerNamespace ns_{"q72side", "192.0.2.250/32", "q72sidep", "192.0.2.251/32"};
  // Kept as a member so that the port stays open as long as the far end does. Declared after the
  // namespace, it is closed first.
  q72::UniqueFd listener_;
};

TEST_F(TunnelManager, FullTunnelProvenThroughAVethTunnel) {
  FarEnd far(kernel_);
  Profile p;
  p.allowed = "";  // no AllowedIPs: everything, a full tunnel
  const Json r = up(p);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(kernel_.dumps, 0) << "a full tunnel is proven by traffic, not by counters";
  // An empty AllowedIPs is sent to the kernel as one IPv4 entry of prefix length 0, which covers
  // every IPv4 address.
  EXPECT_EQ(kernel_.configured.at(0).allowed, (Strings{"2/0"}));
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "default dev q72wg0 scope link \n");

  // With the policy routing in place, an ordinary connection from the host
  // now goes through the tunnel as well.
  q72::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(443);
  ::inet_pton(AF_INET, "1.1.1.1", &to.sin_addr);
  // The far side's kernel completes the handshake for a listening socket, so nobody has to accept
  // the connection.
  EXPECT_EQ(::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
  sockaddr_in me{};
  socklen_t len = sizeof me;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&me), &len);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &me.sin_addr, text, sizeof text);
  // The kernel picks the source address from the route it used, so the tunnel's own address shows
  // which way the connection went.
  EXPECT_STREQ(text, "10.2.0.2");
}

// -C only asks whether the rule is there and changes nothing. It looks at the jump from OUTPUT; a
// chain that exists but is not hooked in gives false.
bool ipv6_guard_hooked() { return run({"ip6tables", "-w", "5", "-C", "OUTPUT", "-j", "Q72_IPV6_GUARD"}) == 0; }

// The tunnel carries no IPv6: while a full tunnel is up, IPv6 egress is
// refused instead; a split tunnel leaves IPv6 alone.
TEST_F(TunnelManager, FullTunnelGuardsIpv6UntilItGoesDown) {
  FarEnd far(kernel_);
  Profile full;
  full.allowed = "0.0.0.0/0, ::/0";
  const std::string conf = write_profile(full);
  // The chain is filled first and hooked into OUTPUT last, so no packet meets it half built. The
  // first match decides, so REJECT must come after the exceptions. The one for mark 51820 lets the
  // tunnel's own packets out when the endpoint is an IPv6 address.
  const Strings guard_records = {
      "ip6tables -w 5 -N Q72_IPV6_GUARD",
      "ip6tables -w 5 -A Q72_IPV6_GUARD -o lo -j ACCEPT",
      "ip6tables -w 5 -A Q72_IPV6_GUARD -d fe80::/10 -j ACCEPT",
      "ip6tables -w 5 -A Q72_IPV6_GUARD -d ff02::/16 -j ACCEPT",
      "ip6tables -w 5 -A Q72_IPV6_GUARD -m mark --mark 51820 -j ACCEPT",
      "ip6tables -w 5 -A Q72_IPV6_GUARD -j REJECT",
      "ip6tables -w 5 -I OUTPUT 1 -j Q72_IPV6_GUARD",
  };
  // The order is forced: ip6tables refuses to delete a chain that is still referred to or still
  // holds rules, so the jump goes first, then the rules, then the chain.
  const Strings removal = {"ip6tables -w 5 -D OUTPUT -j Q72_IPV6_GUARD", "ip6tables -w 5 -F Q72_IPV6_GUARD",
                           "ip6tables -w 5 -X Q72_IPV6_GUARD"};
  // The last n commands. The min keeps the start inside the list when the log is shorter, so the
  // comparison fails with a readable difference.
  auto tail = [](const Json& r, size_t n) {
    const Strings all = cmds_of(r);
    return Strings(all.end() - static_cast<long>(std::min(n, all.size())), all.end());
  };

  Json r = call("up", conf);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(keys_of(r), (Strings{"ok", "active", "interface", "mtu", "endpoint", "wg_ip", "ipv6_guarded", "logs"}));
  EXPECT_EQ(r["ipv6_guarded"], true);
  EXPECT_EQ(tail(r, guard_records.size()), guard_records);
  EXPECT_TRUE(ipv6_guard_hooked());

  // The full tunnel replaced by a split one: the guard goes with it.
  const Json split = call("up", write_profile(Profile{}, "split.conf"));
  ASSERT_EQ(split["ok"], true) << split.dump();
  // A split tunnel leaves the key out; false would mean a full tunnel whose IPv6 is not guarded.
  EXPECT_FALSE(split.contains("ipv6_guarded"));
  // The guard is removed at the very end, once the split tunnel is in place.
  EXPECT_EQ(tail(split, removal.size()), removal);
  EXPECT_FALSE(ipv6_guard_hooked());

  ASSERT_EQ(call("up", conf)["ok"], true);
  const Json d = call("down", conf);
  EXPECT_EQ(keys_of(d), (Strings{"ok", "active", "logs"}));
  EXPECT_EQ(d["ok"], true);
  EXPECT_EQ(tail(d, removal.size()), removal);
  EXPECT_FALSE(ipv6_guard_hooked());
  EXPECT_NE(run({"ip6tables", "-w", "5", "-S", "Q72_IPV6_GUARD"}), 0);

  // With the kill switch on, the guard is the kill switch's too: it stays
  // after the tunnel goes down, and the tunnel's answer says it stands.
  ASSERT_EQ(q72::root_helper::manage_killswitch(true)["ok"], true);
  r = call("up", conf);
  EXPECT_EQ(r["ipv6_guarded"], true);
  // The guard is not built a second time; the last record only notes that it is already active.
  EXPECT_EQ(r["logs"].back()["stdout"], "IPv6 sızıntı koruması zaten etkin.");
  EXPECT_EQ(call("down", conf)["ok"], true);
  EXPECT_TRUE(ipv6_guard_hooked());
  // With the tunnel already down, nothing else needs the guard, so switching this off removes it.
  EXPECT_EQ(q72::root_helper::manage_killswitch(false)["ok"], true);
  EXPECT_FALSE(ipv6_guard_hooked());
}

TEST_F(TunnelManager, FullTunnelThatCannotGuardIpv6) {
  // Makes chosen firewall commands fail, picked by the text given to fail_call.
  q72test::FirewallFault fault;
  FarEnd far(kernel_);
  Profile full;
  full.allowed = "0.0.0.0/0";

  // A failed step: the tunnel is taken down again, nothing of the guard stays.
  fault.fail_call("ip6tables -w 5 -I OUTPUT");
  const Json r = up(full);
  fault.fail_call("");
  EXPECT_EQ(keys_of(r), FAILURE_KEYS);
  // The message names the exact step and ends with that command's own error text.
  EXPECT_EQ(r["error"], std::string("IPv6 sızıntı koruması kurulamadı, tünel kapatıldı. Başarısız adım: ip6tables -w 5 "
                                    "-I OUTPUT 1 -j Q72_IPV6_GUARD: ip6tables: ") +
                            q72test::FIREWALL_FAULT_TEXT);
  EXPECT_FALSE(link_exists("q72wg0"));
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "");
  EXPECT_EQ(run_ok({"ip", "-4", "rule", "show", "pref", "30000"}), "");
  EXPECT_NE(run({"ip6tables", "-w", "5", "-S", "Q72_IPV6_GUARD"}), 0);

  // No ip6tables on this machine: the tunnel stands, and says IPv6 is not guarded.
  fault.fail_call("ip6tables");
  const Json u = up(full);
  fault.fail_call("");
  ASSERT_EQ(u["ok"], true) << u.dump();
  // The key is present and false, so a caller can tell this from a split tunnel, where it is
  // absent.
  EXPECT_EQ(u["ipv6_guarded"], false);
  EXPECT_EQ(u["logs"].back()["stdout"], "IPv6 korunmuyor: bu sistemde ip6tables kullanılamıyor.");
  EXPECT_TRUE(link_exists("q72wg0"));
}

}  // namespace
