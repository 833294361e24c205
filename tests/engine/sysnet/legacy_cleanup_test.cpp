// Clean-up of what older versions left behind: DNS and MTU values in
// NetworkManager's wired and Wi-Fi profiles, and the desktop's system proxy.
#include "engine/sysnet/legacy_cleanup.h"

#include <chrono>

#include "tests/support/service_fixture.h"
#include "tests/engine/sysnet/sysnet_test_util.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;

// Plays NetworkManager from files: the profile listing, one file per profile
// with what `nmcli -g` prints for it (a missing file: the read fails), and
// the exit status of `connection modify`.
const char* const NMCLI_SCRIPT = R"(
case "$1" in
  -t) cat "$Q72_TEST_NM/listing"; exit "${Q72_TEST_NM_LIST_RC:-0}" ;;
  -g) [ -f "$Q72_TEST_NM/profiles/$5" ] || exit 10; cat "$Q72_TEST_NM/profiles/$5" ;;
  connection) exit "${Q72_TEST_NM_MODIFY_RC:-0}" ;;
esac
)";

// Calls are compared as whole argument vectors, so the field order here also fixes the column
// order of the listings the tests write: name, type, device.
const std::vector<std::string> LIST = {"nmcli", "-t", "-f", "NAME,TYPE,DEVICE", "connection", "show"};
// One read fetches all three values, which come back one per line in the order asked: DNS list,
// flag, MTU. The profile name is the fifth argument, which the script uses as `$5` to find the
// profile's file.
std::vector<std::string> read_cmd(const std::string& mtu_prop, const std::string& name) {
  return {"nmcli", "-g", "ipv4.dns,ipv4.ignore-auto-dns," + mtu_prop, "connection", "show", name};
}
const std::string WIFI_MTU = "802-11-wireless.mtu";
const std::string ETH_MTU = "802-3-ethernet.mtu";

// The script only prints files and returns exit statuses. A modify changes nothing on disk, so a
// dirty profile stays dirty until nm_state() replaces it.
class LegacyCleanupTest : public ServiceFixture {
 protected:
  void SetUp() override {
    fs::create_directories(nm_.path() / "profiles");
    // The listing starts out empty, so a service made before nm_state() finds no profile to reset.
    write_file(nm_ / "listing", "");
    write_file(nm_ / "nmcli.sh", NMCLI_SCRIPT);
    env_.set("Q72_TEST_NM", nm_.path().string());
    env_.set("Q72_FAKE_NMCLI_SCRIPT", (nm_ / "nmcli.sh").string());
  }
  void nm_state(const std::string& listing, const std::map<std::string, std::string>& profiles) {
    write_file(nm_ / "listing", listing);
    // Profiles of an earlier call must go: a name missing from the map has to fail its read with
    // status 10, not answer with old values.
    fs::remove_all(nm_.path() / "profiles");
    fs::create_directories(nm_.path() / "profiles");
    for (const auto& [name, values] : profiles) write_file(nm_.path() / "profiles" / name, values);
  }
  // What the clean-up leaves in the command log, oldest first: (action, command).
  static std::vector<std::pair<std::string, std::string>> logged(const q72::Q72AdBlockService& svc) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto logs = svc.command_logs_snapshot();
    // The snapshot has its newest entry at the front, hence the reverse walk.
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) out.emplace_back(it->action_name, it->command);
    return out;
  }

  TempDir nm_;
  // Declared after nm_ and so destroyed before it: the variables pointing into the directory go
  // first.
  ScopedEnv env_;
};

TEST(LegacyCleanupRules, DirtyProfilesGetOneModifyWithTheDnsGroupBeforeTheMtuGroup) {
  struct Case {
    const char* what;
    q72::NmProfileValues values;
    bool wifi;
    std::vector<std::string> want;  // after "nmcli connection modify <name>"; empty: clean
  };
  const std::vector<std::string> DNS = {"ipv4.ignore-auto-dns", "no", "ipv4.dns", ""};
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"ignores the network's DNS", {"8.8.8.8", "yes", "auto"}, true, DNS},
      {"a marker in the static list", {"1.1.1.1,1.0.0.1", "no", "auto"}, false, DNS},
      {"a marker after another address", {"8.8.8.8,149.112.112.112", "no", ""}, false, DNS},
      {"a legacy MTU alone", {"", "no", "1360"}, false, {ETH_MTU, "0"}},
      {"dirty on both counts", {"9.9.9.9", "yes", "1420"}, true, plus(DNS, {WIFI_MTU, "0"})},
      {"1.1.1.10 holds 1.1.1.1 but is another address", {"1.1.1.10", "no", "auto"}, false, {}},
      {"the security profile's addresses are no markers", {"1.1.1.2,1.0.0.2", "no", "auto"}, false, {}},
      {"MTU must match exactly", {"", "no", "1400"}, false, {}},
      {"MTU with a leading zero", {"", "no", "01420"}, false, {}},
      {"clean", {"", "no", "auto"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const q72::NmProfileLine p{"Home", c.wifi ? "802-11-wireless" : "802-3-ethernet", "wlan0",
                               c.wifi ? WIFI_MTU : ETH_MTU};
    const auto cmd = q72::legacy_reset_command(p, c.values);
    // An empty command is how a clean profile is reported; there is no separate flag.
    if (c.want.empty()) {
      EXPECT_TRUE(cmd.empty());
    } else {
      EXPECT_EQ(cmd, plus({"nmcli", "connection", "modify", "Home"}, c.want));
    }
  }
  // The values are read trimmed; the flag in any case; missing lines are empty.
  const auto v = q72::parse_profile_values("  1.1.1.1 \n YES\r\n 1420 \n");
  EXPECT_EQ(v.dns, "1.1.1.1");
  EXPECT_EQ(v.ign, "yes");
  EXPECT_EQ(v.mtu, "1420");
  const auto short_read = q72::parse_profile_values("\nno\n");
  // The empty first line keeps its place. If it were skipped, "no" would move up into the DNS
  // field and the flag would be lost.
  EXPECT_EQ(short_read.dns, "");
  EXPECT_EQ(short_read.ign, "no");
  EXPECT_EQ(short_read.mtu, "");
}

TEST_F(LegacyCleanupTest, ReadsOnlyWiredAndWifiProfilesAndResetsTheDirtyOnes) {
  auto svc = make_service();
  nm_state(
      "Home 5G:802-11-wireless:wlan0\n"
      "work vpn:vpn:\n"
      "q72wg0:wireguard:q72wg0\n"
      "br0:bridge:br0\n"
      "lo:loopback:lo\n"
      "Ofis\\\\LAN:802-3-ethernet:\n"       // escaped as listed, inactive
      "Cafe\\:Net:802-11-wireless:wlan1\n"  // escaped colon: not recognised
      "Broken:802-3-ethernet:eth9\n"        // its read fails
      "Clean:802-3-ethernet:eth0\n"
      "short\n",
      {{"Home 5G", "8.8.8.8\nyes\nauto\n"},
       {"Ofis\\\\LAN", "\nno\n1360\n"},
       {"Clean", "1.1.1.10\nno\n"},
       {"Cafe\\", "\nyes\n"}});
  // Calls and log entries from making the service are dropped, so the exact comparisons below see
  // the explicit clean-up alone.
  clear_fakebin_calls();
  svc->clear_command_logs();
  owners(*svc).host_network().cleanup_legacy_nmcli_dns_mtu();

  // Each profile is read and dealt with before the next one is read. A reapply needs a device, so
  // the inactive wired profile gets only its modify. "Broken" stops at the failed read, and
  // "Clean" has no third line, which counts as an empty MTU.
  EXPECT_EQ(fakebin_calls("nmcli"),
            (Calls{LIST,
                   read_cmd(WIFI_MTU, "Home 5G"),
                   {"nmcli", "connection", "modify", "Home 5G", "ipv4.ignore-auto-dns", "no", "ipv4.dns", ""},
                   {"nmcli", "device", "reapply", "wlan0"},
                   read_cmd(ETH_MTU, "Ofis\\\\LAN"),
                   {"nmcli", "connection", "modify", "Ofis\\\\LAN", ETH_MTU, "0"},
                   read_cmd(ETH_MTU, "Broken"),
                   read_cmd(ETH_MTU, "Clean")}));
  // Only the changes are logged: the modify under the profile's name, the
  // reapply under the device's.
  using Log = std::vector<std::pair<std::string, std::string>>;
  // The logged command is the arguments joined by blanks, so the empty last argument shows up as
  // the blank after "ipv4.dns".
  EXPECT_EQ(
      logged(*svc),
      (Log{{"Eski Ağ Kalıntısı Temizle (Home 5G)", "nmcli connection modify Home 5G ipv4.ignore-auto-dns no ipv4.dns "},
           {"Ağ Profilini Yenile (wlan0)", "nmcli device reapply wlan0"},
           {"Eski Ağ Kalıntısı Temizle (Ofis\\\\LAN)", "nmcli connection modify Ofis\\\\LAN 802-3-ethernet.mtu 0"}}));
}

TEST_F(LegacyCleanupTest, AFailedModifyIsStillReappliedAndTriedAgainNextTime) {
  auto svc = make_service();
  nm_state("Home:802-3-ethernet:eth0\n", {{"Home", "1.0.0.3\nno\nauto\n"}});
  ScopedEnv env(EnvVars{{"Q72_TEST_NM_MODIFY_RC", "4"}});
  svc->clear_command_logs();
  owners(*svc).host_network().cleanup_legacy_nmcli_dns_mtu();
  owners(*svc).host_network().cleanup_legacy_nmcli_dns_mtu();
  const auto logs = svc->command_logs_snapshot();
  // Two runs with a modify and a reapply each, newest first: entries 3 and 2 belong to the first
  // run, 1 and 0 to the second.
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[3].action_name, "Eski Ağ Kalıntısı Temizle (Home)");
  EXPECT_EQ(logs[3].returncode, 4);
  EXPECT_EQ(logs[2].action_name, "Ağ Profilini Yenile (eth0)");
  EXPECT_EQ(logs[1].action_name, "Eski Ağ Kalıntısı Temizle (Home)");
}

TEST_F(LegacyCleanupTest, NothingRunsWithoutAUsableListing) {
  struct Case {
    const char* what;
    q72::Platform platform;
    std::string listing;
    EnvVars env;
    bool listed;
  };
  // The failing listing still prints this line before it exits with 8, so the exit status alone
  // has to stop the clean-up.
  const std::string dirty = "Home:802-3-ethernet:eth0\n";
  const Case cases[] = {
      {"Windows", q72::Platform::Windows, dirty, {}, false},
      {"the listing fails", q72::Platform::Linux, dirty, {{"Q72_TEST_NM_LIST_RC", "8"}}, true},
      {"no profiles", q72::Platform::Linux, "", {}, true},
      {"only skipped lines", q72::Platform::Linux, "x:vpn:tun0\nnothing here\n", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = make_service(c.platform);
    // Dirty in all three values, so a read that did happen would lead to a modify and show in both
    // checks.
    nm_state(c.listing, {{"Home", "1.1.1.1\nyes\n1420\n"}});
    ScopedEnv env(c.env);
    clear_fakebin_calls();
    svc->clear_command_logs();
    owners(*svc).host_network().cleanup_legacy_nmcli_dns_mtu();
    EXPECT_EQ(fakebin_calls("nmcli"), c.listed ? Calls{LIST} : Calls{});
    EXPECT_TRUE(svc->command_logs_snapshot().empty());
  }
  // No nmcli on PATH: not even the listing is tried.
  TempDir bin;
  ScopedEnv path(EnvVars{{"PATH", standins_without(bin, {"nmcli"}).string()}});
  auto svc = make_service();
  svc->clear_command_logs();
  clear_fakebin_calls();
  owners(*svc).host_network().cleanup_legacy_nmcli_dns_mtu();
  EXPECT_TRUE(svc->command_logs_snapshot().empty());
}

// Order counts: the mode reset comes first and is the one that gets logged.
const Calls PROXY_CALLS = {
    {"gsettings", "set", "org.gnome.system.proxy", "mode", "none"},
    {"gsettings", "set", "org.gnome.system.proxy.http", "enabled", "false"},
    {"gsettings", "set", "org.gnome.system.proxy.http", "host", ""},
    {"gsettings", "set", "org.gnome.system.proxy.http", "port", "0"},
    {"gsettings", "set", "org.gnome.system.proxy.https", "host", ""},
    {"gsettings", "set", "org.gnome.system.proxy.https", "port", "0"},
    {"gsettings", "set", "org.gnome.system.proxy", "autoconfig-url", ""},
};

TEST_F(LegacyCleanupTest, ProxyCleanupLogsTheModeResetAndRunsTheOtherSixQuietly) {
  // Unlike the profile clean-up, which stops on Windows before the listing, this one makes the
  // same seven calls on both platforms.
  for (const auto platform : {q72::Platform::Linux, q72::Platform::Windows}) {
    SCOPED_TRACE(platform == q72::Platform::Linux ? "Linux" : "Windows: wherever gsettings is found");
    auto svc = make_service(platform);
    clear_fakebin_calls();
    svc->clear_command_logs();
    // The counter runs on across both rounds, so only the difference is checked.
    const int before = notified();
    ScopedEnv env(EnvVars{{"Q72_FAKE_GSETTINGS_RC", "1"}});  // failures change nothing
    owners(*svc).host_network().clear_legacy_system_proxy();
    EXPECT_EQ(fakebin_calls("gsettings"), PROXY_CALLS);
    const auto logs = svc->command_logs_snapshot();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].action_name, "Proxy Temizleme (Başlangıç)");
    EXPECT_EQ(logs[0].command, "gsettings set org.gnome.system.proxy mode none");
    EXPECT_EQ(logs[0].returncode, 1);
    EXPECT_EQ(notified() - before, 1);
  }
}

TEST_F(LegacyCleanupTest, AHangingQuietResetIsAbandonedAndTheRestStillRun) {
  auto svc = make_service();
  // The second call is the first of the quiet ones. With exec the sleep takes the shell's place,
  // so ending that process leaves no sleeping child behind.
  write_file(nm_ / "gsettings.sh", "[ \"$Q72_FAKE_CALL_NUMBER\" = 2 ] && exec sleep 30\nexit 0\n");
  ScopedEnv env(EnvVars{{"Q72_FAKE_GSETTINGS_SCRIPT", (nm_ / "gsettings.sh").string()}});
  clear_fakebin_calls();
  const auto t0 = std::chrono::steady_clock::now();
  owners(*svc).host_network().clear_legacy_system_proxy();
  // The limit lies well under the 30 seconds of sleep, so waiting the hanging call out would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(fakebin_calls("gsettings"), PROXY_CALLS);
}

TEST_F(LegacyCleanupTest, TheServiceStartRunsTheProxyCleanupThenTheProfileCleanup) {
  // Both the flag and the dirty profile must be in place before make_service(), because the start
  // itself runs the clean-ups.
  keep_startup_commands = true;
  nm_state("Home:802-3-ethernet:eth0\n", {{"Home", "\nyes\n"}});
  auto svc = make_service();
  const auto logs = svc->command_logs_snapshot();
  // One entry for the proxy, whose other six calls are quiet, and two for the profile, dirty by
  // its flag alone. Index 2 is the oldest.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2].action_name, "Proxy Temizleme (Başlangıç)");
  EXPECT_EQ(logs[1].action_name, "Eski Ağ Kalıntısı Temizle (Home)");
  EXPECT_EQ(logs[0].action_name, "Ağ Profilini Yenile (eth0)");
  // Without the tools the start runs nothing of either.
  TempDir bin;
  // The dirty profile is still in place, so the empty log comes from the missing tools.
  ScopedEnv path(EnvVars{{"PATH", standins_without(bin, {"nmcli", "gsettings"}).string()}});
  EXPECT_TRUE(make_service()->command_logs_snapshot().empty());
}

}  // namespace
}  // namespace q72test
