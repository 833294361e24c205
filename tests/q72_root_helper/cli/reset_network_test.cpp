// The helper's network reset on a namespace with everything installed, with
// the sandbox's private /etc and /run and recording stand-ins for the services.
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/process.h"
#include "q72_root_helper/cli/reset_network.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/sandbox_env.h"

namespace fs = std::filesystem;

namespace {

using q72test::iptables_rules;
using q72test::run;
using q72test::run_ok;

// The link target the reset prefers for /etc/resolv.conf when this file is there.
const std::string STUB = "/run/systemd/resolve/stub-resolv.conf";
// Full content expected in /etc/resolv.conf when there is no usable stub file.
const std::string FALLBACK = "nameserver 1.1.1.1\nnameserver 9.9.9.9\n";

// One log record spelled as the helper prints it, for comparing raw output. The arguments are
// pasted in without escaping, so they must hold no quotes or backslashes.
std::string record(const std::string& cmd, int rc, const std::string& out, const std::string& err) {
  return "{\"cmd\": \"" + cmd + "\", \"rc\": " + std::to_string(rc) + ", \"stdout\": \"" + out +
         "\", \"stderr\": \"" + err + "\"}";
}

// True only when the listing command exits with 0; the tests use it to ask whether a chain or link
// is still there.
bool exists(const std::vector<std::string>& query) { return run(query) == 0; }

// Expects a line with an mtu field: " mtu 1400 qdisc" gives "1400".
std::string link_mtu(const std::string& dev) {
  const std::string out = run_ok({"ip", "-o", "link", "show", "dev", dev});
  const size_t at = out.find(" mtu ");
  return out.substr(at + 5, out.find(' ', at + 5) - at - 5);
}

class NetworkReset : public ::testing::Test {
 protected:
  // These tests overwrite files under /etc and /run, so they must not go on unless both are
  // private; a failed ASSERT here keeps the test body from running. The stub file and the recorded
  // calls are cleared so that each test sees only its own.
  void SetUp() override {
    ASSERT_TRUE(q72test::is_private_layer("/etc"));
    ASSERT_TRUE(q72test::is_private_layer("/run"));
    fs::create_directories("/run/systemd/resolve");
    std::error_code ec;
    fs::remove(STUB, ec);
    q72test::clear_fakebin_calls();
  }

  // The machine has a real systemctl: the reset must meet the stand-in.
  q72test::HelperRun reset_network() {
    const std::string systemctl = q72::find_program("systemctl");
    EXPECT_EQ(systemctl.rfind(q72test::fakebin_dir().string(), 0), 0u) << systemctl;
    // EXPECT records a failure but carries on, so this second test is what stops the helper from
    // reaching the real systemctl. The empty result has code -1.
    if (systemctl.rfind(q72test::fakebin_dir().string(), 0) != 0) return {};
    // Twice the default limit of 60 seconds, as the reset runs many commands in a row.
    return q72test::run_helper({"reset-network"}, 120);
  }
};

// Builds the state that the reset has to undo, with several things in duplicate so that removing
// just the first copy is not enough. It returns void because ASSERT_EQ can only be used in such a
// function.
void install_everything() {
  ASSERT_EQ(q72test::run_helper({"killswitch", "--enable"}).code, 0);
  for (const char* proto : {"udp", "tcp"})
    run_ok({"iptables", "-w", "5", "-t", "nat", "-I", "OUTPUT", "-p", proto, "-d", "127.0.0.53", "--dport", "53", "-j",
            "DNAT", "--to-destination", "127.0.0.1:5354"});
  run_ok({"ip", "link", "add", "q72wg0", "type", "veth", "peer", "name", "q72wg0p"});
  // The link must be up before the route through it is added below; the kernel refuses routes over
  // a link that is down.
  run_ok({"ip", "link", "set", "q72wg0", "up"});
  // Two rules share priority 29960, so a single delete by priority would leave one behind.
  for (const char* from : {"10.9.0.1", "10.9.0.2"})
    run_ok({"ip", "-4", "rule", "add", "pref", "29960", "from", from, "lookup", "51820"});
  run_ok({"ip", "-4", "rule", "add", "fwmark", "0x54", "lookup", "main", "pref", "29980"});
  run_ok({"ip", "-4", "rule", "add", "not", "fwmark", "51820", "lookup", "51820", "pref", "30000"});
  run_ok({"ip", "-4", "route", "add", "10.9.0.0/24", "dev", "q72wg0", "table", "51820"});
  const std::pair<const char*, const char*> chains[] = {
      {"mangle", "OUTPUT"}, {"mangle", "PREROUTING"}, {"nat", "POSTROUTING"}};
  const char* names[] = {"Q72_MANGLE", "Q72_MANGLE_PRE", "Q72_NAT_POST"};
  // `chains[i]` and `names[i]` belong together: i = 0 creates Q72_MANGLE and hooks it into mangle
  // OUTPUT, i = 2 hooks Q72_NAT_POST into nat POSTROUTING.
  for (int i = 0; i < 3; ++i) {
    run_ok({"iptables", "-w", "5", "-t", chains[i].first, "-N", names[i]});
    // iptables does not delete a chain that holds rules or is still jumped to. This rule and the
    // two jumps below therefore require the reset to unhook and flush before it deletes.
    run_ok({"iptables", "-w", "5", "-t", chains[i].first, "-A", names[i], "-j", "RETURN"});
    for (int k = 0; k < 2; ++k) run_ok({"iptables", "-w", "5", "-t", chains[i].first, "-A", chains[i].second, "-j", names[i]});
  }
  run_ok({"iptables", "-w", "5", "-t", "mangle", "-A", "POSTROUTING", "-p", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j",
          "TCPMSS", "--clamp-mss-to-pmtu"});
  run_ok({"ip", "link", "add", "ks0", "type", "veth", "peer", "name", "ks1"});
  run_ok({"ip", "link", "set", "ks1", "up"});
  // An MTU other than 1500 makes the reset's MTU step visible in `link_mtu`.
  run_ok({"ip", "link", "set", "ks0", "up", "mtu", "1400"});
  // The default route is what leads the reset to ks0; without one it has no MTU step, as the
  // second run below shows.
  run_ok({"ip", "route", "add", "default", "dev", "ks0"});
}

TEST_F(NetworkReset, TakesEverythingAwayAndPutsTheResolverBack) {
  install_everything();
  // With the stub present, the regular resolv.conf written next must give way to a link.
  q72test::write_file(STUB, "nameserver 127.0.0.53\n");
  q72test::write_file("/etc/resolv.conf", "nameserver 10.0.0.1\n");

  auto run1 = reset_network();
  EXPECT_EQ(run1.code, 0) << run1.err;
  // The whole line is compared, which fixes the order of the steps as well. Removing the DNS
  // redirect, the policy rules and the mangle and nat chains leaves no record here, so the checks
  // below look at the system itself.
  EXPECT_EQ(run1.out, "{\"ok\": true, \"logs\": [" + record("iptables flush Q72_KILLSWITCH", 0, "Temizlendi", "") +
                          ", " + record("ip6tables -w 5 -D OUTPUT -j Q72_IPV6_GUARD", 0, "", "") + ", " +
                          record("ip6tables -w 5 -F Q72_IPV6_GUARD", 0, "", "") + ", " +
                          record("ip6tables -w 5 -X Q72_IPV6_GUARD", 0, "", "") + ", " +
                          record("ip link del dev q72wg0", 0, "", "") + ", " +
                          record("ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf", 0,
                                 "Orijinal systemd-resolved bağlantısı onarıldı.", "") +
                          ", " + record("ip link set dev ks0 mtu 1500", 0, "", "") + ", " +
                          record("resolvectl flush-caches", 0, "", "") + ", " +
                          record("systemctl restart NetworkManager", 0, "", "") + "]}\n");

  EXPECT_FALSE(exists({"iptables", "-w", "5", "-S", "Q72_KILLSWITCH"}));
  // A listing with only the policy line means that no rule is left in the chain.
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), (std::vector<std::string>{"-P OUTPUT ACCEPT"}));
  EXPECT_FALSE(exists({"ip6tables", "-w", "5", "-S", "Q72_IPV6_GUARD"}));
  EXPECT_EQ(q72test::ip6tables_rules("OUTPUT"), (std::vector<std::string>{"-P OUTPUT ACCEPT"}));
  EXPECT_EQ(iptables_rules("nat", "OUTPUT"), (std::vector<std::string>{"-P OUTPUT ACCEPT"}));
  EXPECT_EQ(iptables_rules("mangle", "OUTPUT"), (std::vector<std::string>{"-P OUTPUT ACCEPT"}));
  EXPECT_EQ(iptables_rules("mangle", "PREROUTING"), (std::vector<std::string>{"-P PREROUTING ACCEPT"}));
  EXPECT_EQ(iptables_rules("mangle", "POSTROUTING"), (std::vector<std::string>{"-P POSTROUTING ACCEPT"}));
  EXPECT_EQ(iptables_rules("nat", "POSTROUTING"), (std::vector<std::string>{"-P POSTROUTING ACCEPT"}));
  for (const auto& [table, chain] : {std::pair{"mangle", "Q72_MANGLE"}, std::pair{"mangle", "Q72_MANGLE_PRE"},
                                     std::pair{"nat", "Q72_NAT_POST"}})
    EXPECT_FALSE(exists({"iptables", "-w", "5", "-t", table, "-S", chain})) << chain;
  // An empty listing for 29960 proves that both copies are gone.
  for (const char* pref : {"29960", "29980", "30000"}) EXPECT_EQ(run_ok({"ip", "-4", "rule", "show", "pref", pref}), "");
  EXPECT_EQ(run_ok({"ip", "-4", "route", "show", "table", "51820"}), "");
  EXPECT_FALSE(exists({"ip", "link", "show", "q72wg0"}));
  EXPECT_EQ(link_mtu("ks0"), "1500");
  ASSERT_TRUE(fs::is_symlink("/etc/resolv.conf"));
  EXPECT_EQ(fs::read_symlink("/etc/resolv.conf"), STUB);

  using Calls = std::vector<std::vector<std::string>>;
  // flush-caches runs twice in one reset although the log above holds a single record of it.
  EXPECT_EQ(q72test::fakebin_calls("resolvectl"), (Calls{{"resolvectl", "flush-caches"}, {"resolvectl", "flush-caches"}}));
  EXPECT_EQ(q72test::fakebin_calls("systemctl"), (Calls{{"systemctl", "restart", "NetworkManager"}}));

  // Again, with the stub file and the default route gone: /etc/resolv.conf
  // (now a link to nothing) gets the fallback resolvers, no MTU step.
  fs::remove(STUB);
  run_ok({"ip", "route", "del", "default"});
  auto r = q72test::result_of(reset_network());
  EXPECT_EQ(r["ok"], true);
  // Five records instead of nine: the link removal moves from index 4 to index 1, and the MTU step
  // is gone with the default route.
  ASSERT_EQ(r["logs"].size(), 5u);
  EXPECT_EQ(r["logs"][1]["cmd"], "ip link del dev q72wg0");
  // The link went away in the first run, so deleting it fails. The failure is recorded, yet ok
  // stays true, which lets the reset be repeated.
  EXPECT_NE(r["logs"][1]["rc"], 0);
  EXPECT_EQ(r["logs"][2]["cmd"], "write /etc/resolv.conf");
  EXPECT_EQ(r["logs"][2]["stdout"], "Cloudflare & Quad9 DNS yazıldı.");
  EXPECT_EQ(r["logs"][3]["cmd"], "resolvectl flush-caches");
  EXPECT_EQ(r["logs"][4]["cmd"], "systemctl restart NetworkManager");
  // The dangling link itself must be replaced; writing through it would have left a link here.
  EXPECT_FALSE(fs::is_symlink("/etc/resolv.conf"));
  EXPECT_EQ(q72test::read_file("/etc/resolv.conf"), FALLBACK);
}

// What a case should end with: a link to the stub, a regular file with the fallback resolvers, or
// the old file untouched.
enum class Expect { StubLink, Fallback, Unchanged };

// Calls `restore_resolv_conf` directly in the test's process, so the record is checked as a
// struct, without the helper's JSON.
TEST_F(NetworkReset, ResolverFileIsReplacedInOneStep) {
  // Declared before the table because two of the setups capture it by reference and put files in
  // it.
  q72test::TempDir scratch;
  struct Case {
    const char* what;
    std::function<void()> setup;
    Expect expect;
  };
  const Case cases[] = {
      {"stub, regular file", [] {
         q72test::write_file(STUB, "nameserver 127.0.0.53\n");
         q72test::write_file("/etc/resolv.conf", "nameserver 10.0.0.1\n");
       }, Expect::StubLink},
      {"stub, dangling link", [] {
         q72test::write_file(STUB, "nameserver 127.0.0.53\n");
         fs::create_symlink("/nowhere/resolv.conf", "/etc/resolv.conf");
       }, Expect::StubLink},
      {"stub, no file", [] { q72test::write_file(STUB, "nameserver 127.0.0.53\n"); }, Expect::StubLink},
      {"stub is a link to a file", [&] {
         // A stub that is itself a link counts as present if its target exists. The new link must
         // still name STUB, not the file behind it.
         q72test::write_file(scratch / "real-stub", "nameserver 127.0.0.53\n");
         fs::create_symlink(scratch / "real-stub", STUB);
       }, Expect::StubLink},
      {"no stub, regular file", [] { q72test::write_file("/etc/resolv.conf", "nameserver 10.0.0.1\n"); },
       Expect::Fallback},
      {"no stub, link into a missing folder", [] { fs::create_symlink("/nowhere/resolv.conf", "/etc/resolv.conf"); },
       Expect::Fallback},
      {"stub is a dangling link", [] { fs::create_symlink("/nowhere/stub", STUB); }, Expect::Fallback},
      {"resolv.conf is a mount point", [&] {
         q72test::write_file("/etc/resolv.conf", "nameserver 10.0.0.1\n");
         q72test::write_file(scratch / "bound", "nameserver 10.0.0.2\n");
         ASSERT_EQ(::mount((scratch / "bound").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
       }, Expect::Unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // `fs::remove` deletes a link itself, not its target, so dangling links from the previous case
    // go too. The `ec` overload keeps a failure from throwing.
    fs::remove(STUB, ec);
    fs::remove("/etc/resolv.conf", ec);
    c.setup();
    const auto rec = q72::root_helper::restore_resolv_conf();
    switch (c.expect) {
      case Expect::StubLink:
        EXPECT_EQ(rec.cmd, "ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf");
        EXPECT_EQ(rec.rc, 0);
        EXPECT_EQ(rec.stdout_text, "Orijinal systemd-resolved bağlantısı onarıldı.");
        EXPECT_TRUE(fs::is_symlink("/etc/resolv.conf"));
        EXPECT_EQ(fs::read_symlink("/etc/resolv.conf", ec), STUB);
        break;
      case Expect::Fallback:
        EXPECT_EQ(rec.cmd, "write /etc/resolv.conf");
        EXPECT_EQ(rec.rc, 0);
        EXPECT_EQ(rec.stdout_text, "Cloudflare & Quad9 DNS yazıldı.");
        EXPECT_FALSE(fs::is_symlink("/etc/resolv.conf"));
        EXPECT_EQ(q72test::read_file("/etc/resolv.conf"), FALLBACK);
        // Exactly 0644: programs of every user must be able to read the file, and no extra bit is
        // accepted.
        EXPECT_EQ(fs::status("/etc/resolv.conf").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        break;
      case Expect::Unchanged:
        EXPECT_EQ(rec.cmd, "restore /etc/resolv.conf");
        EXPECT_EQ(rec.rc, 1);
        // Part of the system's text for EBUSY, "Device or resource busy".
        EXPECT_NE(rec.stderr_text.find("busy"), std::string::npos) << rec.stderr_text;
        // Still the content of the bound file, so the failed attempt wrote nothing into it. The
        // mount is then detached, or later removals of /etc/resolv.conf would fail as well.
        EXPECT_EQ(q72test::read_file("/etc/resolv.conf"), "nameserver 10.0.0.2\n");
        ::umount2("/etc/resolv.conf", MNT_DETACH);
        break;
    }
    // Checked after each case, the failing one included: no temporary file with this name part may
    // stay behind in /etc.
    for (const auto& e : fs::directory_iterator("/etc"))
      EXPECT_EQ(e.path().filename().string().find(".resolv.conf.q72-"), std::string::npos) << e.path();
  }
}

}  // namespace
