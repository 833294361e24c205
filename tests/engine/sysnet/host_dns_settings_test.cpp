// Applying the DNS profile and MTU to the host, handing DNS back to the
// system, and the cache flush; the Windows command lines run against the
// recording netsh and ipconfig.
#include "tests/support/service_fixture.h"
#include "tests/engine/sysnet/sysnet_test_util.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;
using Log = std::vector<std::pair<std::string, std::string>>;  // (action, command), oldest first

// The snapshot comes newest first, so it is walked backwards and the records compare in the order
// the commands ran. Only action and command are kept; exit codes and output are not compared
// through this list.
Log logged(const q72::Q72AdBlockService& svc) {
  Log out;
  const auto logs = svc.command_logs_snapshot();
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) out.emplace_back(it->action_name, it->command);
  return out;
}

// netsh with one adapter listed and each command's answer chosen apart.
const char* const NETSH_SCRIPT = R"(
case "$3 $4" in
  "show interfaces") printf '%s' "$Q72_TEST_NETSH_LISTING" ;;
  "set subinterface") exit "${Q72_TEST_C1_RC:-0}" ;;
  "set dnsservers")
    [ "$6" = static ] || exit "${Q72_TEST_C5_RC:-0}"
    printf '%s' "${Q72_TEST_C2_OUT:-}"; printf '%s' "${Q72_TEST_C2_ERR:-}" >&2
    exit "${Q72_TEST_C2_RC:-0}" ;;
  "add dnsservers") exit "${Q72_TEST_C3_RC:-0}" ;;
esac
)";
// The loopback row comes first and is connected too, so taking the first connected row would pick
// the wrong interface. The adapter's name contains a space, and the tests expect it back whole
// within one argument.
const char* const LISTING =
    "\r\nIdx     Met         MTU          State                Name\r\n"
    "---  ----------  ----------  ------------  ---------------------------\r\n"
    "  1          75  4294967295  connected     Loopback Pseudo-Interface 1\r\n"
    " 12          25        1500  connected     Wi-Fi 2\r\n";

// NetworkManager with one profile, dirty or clean.
const char* const NMCLI_SCRIPT = R"(
case "$1" in
  -t) printf 'Home:802-11-wireless:wlan0\n' ;;
  -g) printf '%s' "$Q72_TEST_NM_VALUES" ;;
esac
)";

// Runs the service against shell scripts that answer for netsh and nmcli. The scripts take their
// output, and netsh its exit codes, from environment variables, so a test changes a command's
// answer by setting a variable instead of writing another script.
class HostDnsSettingsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    write_file(scripts_ / "netsh.sh", NETSH_SCRIPT);
    write_file(scripts_ / "nmcli.sh", NMCLI_SCRIPT);
    env_.set("Q72_FAKE_NETSH_SCRIPT", (scripts_ / "netsh.sh").string());
    env_.set("Q72_FAKE_NMCLI_SCRIPT", (scripts_ / "nmcli.sh").string());
    env_.set("Q72_TEST_NETSH_LISTING", LISTING);
    // The three lines are the profile's DNS servers, its ignore-auto-dns flag and its MTU. No
    // servers, "no" and "auto" make a clean profile, for which the tests expect no nmcli change in
    // the log.
    env_.set("Q72_TEST_NM_VALUES", "\nno\nauto\n");
  }
  // A service with the start-up clean-up behind it and nothing recorded yet.
  std::unique_ptr<q72::Q72AdBlockService> fresh(q72::Platform platform, const std::string& config_json = "") {
    // Both records are cleared only after the service is made, since its start-up can already run
    // commands. The notification count is not reset here, so tests read notified() first and
    // compare differences.
    auto svc = make_service(platform, config_json);
    clear_fakebin_calls();
    svc->clear_command_logs();
    return svc;
  }

  TempDir scripts_;
  ScopedEnv env_;
};

const std::vector<std::string> RESOLVECTL_FLUSH = {"resolvectl", "flush-caches"};

TEST_F(HostDnsSettingsTest, LinuxApplyCleansProfilesRewritesDnsmasqAndLogsTheChoice) {
  struct Case {
    const char* what;
    std::string config;
    const char* profile;  // nullptr: no dns_profile setting
    std::optional<int> mtu;
    const char* nm_values;
    std::string title;
    std::string servers;  // of the dnsmasq file
    int mtu_after;
    Log cleanup;  // records of the NetworkManager clean-up
  };
  const std::string family = "Cloudflare Aile ve Güvenlik Torvelı (1.1.1.3 DoH — +18 ve Zararlı Engelli, Önerilen)";
  const std::string failover = "Cloudflare (1.1.1.1) + Quad9 (9.9.9.9) Sansürsüz DoH/DNS";
  // The first command ends in a space because the value given to ipv4.dns is an empty argument,
  // which clears the servers. The reapply has to follow the change, as it brings the edited
  // profile to the active device.
  const Log dirty = {
      {"Eski Ağ Kalıntısı Temizle (Home)", "nmcli connection modify Home ipv4.ignore-auto-dns no ipv4.dns "},
      {"Ağ Profilini Yenile (wlan0)", "nmcli device reapply wlan0"}};
  const Case cases[] = {
      {"stored MTU, a clean profile",
       R"({"mtu_value": 1380})",
       "CLOUDFLARE_FAMILY",
       std::nullopt,
       "\nno\nauto\n",
       family,
       "server=1.1.1.3\nserver=1.0.0.3\n",
       1380,
       {}},
      {"a new MTU, a dirty profile", "", "QUAD9_SECURITY", 1280, "9.9.9.9\nno\nauto\n",
       "Quad9 Tehdit ve Oltalama Torvelı (9.9.9.9 DoH — +18 Açık)", "server=9.9.9.9\nserver=149.112.112.112\n", 1280,
       dirty},
      {"no dns_profile setting: the failover profile",
       "",
       nullptr,
       std::nullopt,
       "\nno\nauto\n",
       failover,
       "server=1.1.1.1\nserver=9.9.9.9\n",
       1420,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second case saves an MTU of 1280. Left in the folder, it would reach the third case,
    // which passes no MTU and expects 1420.
    fs::remove_all(config_dir());
    ScopedEnv env(EnvVars{{"Q72_TEST_NM_VALUES", c.nm_values}});
    auto svc = fresh(q72::Platform::Linux, c.config);
    owners(*svc).config().edit([&c](q72::Json& d) {
      if (c.profile) {
        d["dns_profile"] = c.profile;
      } else {
        // The key is removed, not set to an empty string: the case is about a setting that is
        // absent.
        d.erase("dns_profile");
      }
    });
    // Read after the profile edit, so a difference later can only come from the apply call and not
    // from preparing the case.
    const std::string saved_before = read_file(config_dir() / "config.json");
    const int before = notified();

    const auto r = svc->apply_dns_and_mtu_settings(c.mtu);

    const std::string mtu = std::to_string(c.mtu_after);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Aktif Şifreli DoH/DNS Profili: " + c.title + "\nWireGuard Tünel MTU: " + mtu +
                             " Byte (Fiziksel Wi-Fi bağlantısı korunuyor).");
    EXPECT_EQ(svc->current_mtu(), c.mtu_after);
    if (c.mtu) {
      EXPECT_EQ(saved_config()["mtu_value"], *c.mtu);
    } else {
      EXPECT_EQ(read_file(config_dir() / "config.json"), saved_before) << "nothing saved without an MTU";
    }
    Log want = c.cleanup;
    // The summary goes last because the profile clean-up is logged before it. With a clean profile
    // it is the only record.
    want.emplace_back("DoH/DNS Profili ve Tünel MTU Güncelle",
                      "echo Profil: " + c.title + " | WireGuard Tünel MTU: " + mtu);
    EXPECT_EQ(logged(*svc), want);
    // The snapshot's front is its newest record, here the summary. Its output is the command's
    // text without the leading "echo ".
    EXPECT_EQ(svc->command_logs_snapshot().front().stdout_text,
              "Profil: " + c.title + " | WireGuard Tünel MTU: " + mtu);
    // A clean profile gives one record and so two notifications; the dirty one gives two clean-up
    // records and the summary, so four.
    EXPECT_EQ(notified() - before, static_cast<int>(want.size()) + 1) << "each command, then once more";
    // The caches are emptied first, quietly; no host DNS or MTU is set.
    EXPECT_EQ(fakebin_calls("resolvectl"), Calls{RESOLVECTL_FLUSH});
    EXPECT_TRUE(fakebin_calls("netsh").empty());
    // Both server lines are searched as one block, so they must be adjacent and in order, primary
    // first.
    EXPECT_NE(read_file(config_dir() / "dnsmasq-q72.conf").find(c.servers), std::string::npos);
  }
}

// This profile has no servers of its own but ignores automatic DNS and carries an MTU of 1420, so
// the one modify command also resets the MTU to 0. The double space after ipv4.dns is again the
// empty value. Unlike an apply, a restore adds no summary record.
TEST_F(HostDnsSettingsTest, LinuxRestoreOnlyCleansProfiles) {
  ScopedEnv env(EnvVars{{"Q72_TEST_NM_VALUES", "\nyes\n1420\n"}});
  auto svc = fresh(q72::Platform::Linux);
  const auto r = svc->restore_automatic_dns();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Ağ DNS ayarları otomatik (DHCP / sistem varsayılanı) modunda.");
  EXPECT_EQ(logged(*svc), (Log{{"Eski Ağ Kalıntısı Temizle (Home)",
                                "nmcli connection modify Home ipv4.ignore-auto-dns no ipv4.dns  802-11-wireless.mtu 0"},
                               {"Ağ Profilini Yenile (wlan0)", "nmcli device reapply wlan0"}}));
  EXPECT_EQ(fakebin_calls("resolvectl"), Calls{RESOLVECTL_FLUSH});
  EXPECT_TRUE(fakebin_calls("netsh").empty());
  EXPECT_TRUE(fakebin_calls("ipconfig").empty());
}

// The lookup of the adapter's name, which precedes the commands that use it. It shows up among the
// recorded netsh calls but not in the service's command log, so the expected logs leave it out.
const Calls SHOW = {{"netsh", "interface", "ipv4", "show", "interfaces"}};

// Each case fails a different set of commands through exit codes: C1 is the MTU, C2 the primary
// server, C3 the secondary. The expected calls and log are the same in all cases, so a failed step
// must not stop the later ones; only C2 changes the result and its message.
TEST_F(HostDnsSettingsTest, WindowsApplySetsTheAdapterAndThePrimaryDnsDecides) {
  struct Case {
    const char* what;
    EnvVars env;
    bool ok;
    std::string message;
  };
  // What follows the prefix is the primary command's error text, trimmed, or its output if there
  // is no error text. In the third case "x" is on the output and is ignored; in the silent case
  // the message ends right after the prefix, trailing space included.
  const std::string prefix = "Ağ ayarları uygulanırken yönetici yetkisi gerekebilir: ";
  const Case cases[] = {
      {"all succeed", {}, true, "MTU=1380 ve DNS (1.1.1.2 1.0.0.2) 'Wi-Fi 2' arayüzüne uygulandı."},
      {"MTU, secondary and flush fail, primary succeeds",
       {{"Q72_TEST_C1_RC", "1"}, {"Q72_TEST_C3_RC", "1"}, {"Q72_FAKE_IPCONFIG_RC", "1"}},
       true,
       "MTU=1380 ve DNS (1.1.1.2 1.0.0.2) 'Wi-Fi 2' arayüzüne uygulandı."},
      {"primary fails with an error text",
       {{"Q72_TEST_C2_RC", "1"}, {"Q72_TEST_C2_ERR", "  Erişim engellendi.\r\n"}, {"Q72_TEST_C2_OUT", "x"}},
       false,
       prefix + "Erişim engellendi."},
      {"primary fails with output only",
       {{"Q72_TEST_C2_RC", "1"}, {"Q72_TEST_C2_OUT", "Komut başarısız.\n"}},
       false,
       prefix + "Komut başarısız."},
      {"primary fails silently", {{"Q72_TEST_C2_RC", "5"}}, false, prefix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env(c.env);
    auto svc = fresh(q72::Platform::Windows);
    owners(*svc).config().set("dns_profile", "CLOUDFLARE_SECURITY");
    // Removes whatever the set-up may have left, so that finding no file at the end speaks for the
    // apply call alone.
    fs::remove(config_dir() / "dnsmasq-q72.conf");
    const int before = notified();

    const auto r = svc->apply_dns_and_mtu_settings(1380);

    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    // The MTU is saved even in the cases where setting it on the adapter or assigning the primary
    // server fails.
    EXPECT_EQ(saved_config()["mtu_value"], 1380);
    EXPECT_EQ(
        fakebin_calls("netsh"),
        (Calls{SHOW[0],
               {"netsh", "interface", "ipv4", "set", "subinterface", "Wi-Fi 2", "mtu=1380", "store=persistent"},
               {"netsh", "interface", "ipv4", "set", "dnsservers", "name=Wi-Fi 2", "static", "1.1.1.2", "primary"},
               {"netsh", "interface", "ipv4", "add", "dnsservers", "name=Wi-Fi 2", "1.0.0.2", "index=2"}}));
    EXPECT_EQ(fakebin_calls("ipconfig"), (Calls{{"ipconfig", "/flushdns"}}));
    EXPECT_EQ(
        logged(*svc),
        (Log{
            {"MTU Optimizasyonu (1380)", "netsh interface ipv4 set subinterface Wi-Fi 2 mtu=1380 store=persistent"},
            {"Birincil DNS Atama (1.1.1.2)", "netsh interface ipv4 set dnsservers name=Wi-Fi 2 static 1.1.1.2 primary"},
            {"İkincil DNS Atama (1.0.0.2)", "netsh interface ipv4 add dnsservers name=Wi-Fi 2 1.0.0.2 index=2"},
            {"DNS Önbellek Temizleme", "ipconfig /flushdns"}}));
    // Four logged commands and one more at the end, the same rule as on Linux. The adapter listing
    // is not logged and does not count.
    EXPECT_EQ(notified() - before, 5);
    // No NetworkManager, no resolvectl and no dnsmasq file on Windows.
    EXPECT_TRUE(fakebin_calls("nmcli").empty());
    EXPECT_TRUE(fakebin_calls("resolvectl").empty());
    EXPECT_FALSE(fs::exists(config_dir() / "dnsmasq-q72.conf"));
  }
}

TEST_F(HostDnsSettingsTest, WindowsRestoreHandsDnsBackToDhcpWhateverNetshSays) {
  // The netsh script returns C5 for a "set dnsservers" call whose sixth argument is not "static",
  // which here is the source=dhcp one. The command therefore fails, and the result must still be
  // ok.
  ScopedEnv env(EnvVars{{"Q72_TEST_C5_RC", "1"}});
  auto svc = fresh(q72::Platform::Windows);
  const int before = notified();
  const auto r = svc->restore_automatic_dns();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Ağ DNS ayarları otomatik (DHCP) moduna döndürüldü.");
  EXPECT_EQ(fakebin_calls("netsh"),
            (Calls{SHOW[0], {"netsh", "interface", "ipv4", "set", "dnsservers", "name=Wi-Fi 2", "source=dhcp"}}));
  // The cache flush follows although the command before it failed.
  EXPECT_EQ(logged(*svc),
            (Log{{"Otomatik DNS Geri Yükleme", "netsh interface ipv4 set dnsservers name=Wi-Fi 2 source=dhcp"},
                 {"DNS Önbellek Temizleme", "ipconfig /flushdns"}}));
  EXPECT_EQ(notified() - before, 2) << "only the runner notifies";
  EXPECT_TRUE(fakebin_calls("nmcli").empty());
}

// Three situations in turn: resolvectl present but failing, a Windows service, and a PATH without
// resolvectl. A flush made directly leaves no log record in the first and the last, unlike the
// commands of an apply or a restore.
TEST_F(HostDnsSettingsTest, FlushRunsResolvectlQuietlyWhereItExists) {
  auto svc = fresh(q72::Platform::Linux);
  const int before = notified();
  {
    ScopedEnv env(EnvVars{{"Q72_FAKE_RESOLVECTL_RC", "1"}, {"Q72_FAKE_RESOLVECTL_STDERR", "no resolved"}});
    svc->flush_dns_cache();
  }
  EXPECT_EQ(fakebin_calls("resolvectl"), Calls{RESOLVECTL_FLUSH});
  EXPECT_TRUE(svc->command_logs_snapshot().empty());
  // Neither the flush nor its failure is announced to listeners.
  EXPECT_EQ(notified(), before);

  // Making this service also clears the recorded calls, so the resolvectl call checked above
  // cannot show up in the checks below.
  auto win = fresh(q72::Platform::Windows);
  win->flush_dns_cache();
  EXPECT_TRUE(fakebin_calls("resolvectl").empty());
  // On Windows this call runs no ipconfig. The "ipconfig /flushdns" seen in the apply and restore
  // tests is a separate logged step of those operations.
  EXPECT_TRUE(fakebin_calls("ipconfig").empty());

  TempDir bin;
  ScopedEnv path(EnvVars{{"PATH", standins_without(bin, {"resolvectl"}).string()}});
  // The Linux service from the start is used again, now with no resolvectl to be found; the flush
  // must return normally and log nothing.
  svc->flush_dns_cache();
  EXPECT_TRUE(svc->command_logs_snapshot().empty());
}

}  // namespace
}  // namespace q72test
