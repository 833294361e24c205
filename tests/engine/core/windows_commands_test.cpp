// The Windows branches build netsh, ipconfig and cmd command lines; here they
// run on Linux against recording stand-ins.
#include <cstdlib>

#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using Calls = std::vector<std::vector<std::string>>;

class WindowsCommandsTest : public ServiceFixture {
 protected:
  // These variables belong to the whole process, so a failing netsh set by one test would carry
  // over into the tests after it. Unsetting one that was never set does no harm.
  void TearDown() override {
    for (const char* v : {"Q72_FAKE_NETSH_RC", "Q72_FAKE_NETSH_STDERR", "Q72_FAKE_NETSH_STDOUT"}) ::unsetenv(v);
  }
};

// Every Windows action first asks netsh for the active adapter; the stand-in
// lists none, so the adapter is the fallback "Ethernet".
const std::vector<std::string> SHOW_INTERFACES = {"netsh", "interface", "ipv4", "show", "interfaces"};
// This and the next two are the applied profile in the order it must run: MTU, then the primary
// server, then the second one.
const std::vector<std::string> APPLY_MTU = {"netsh", "interface", "ipv4", "set", "subinterface", "Ethernet", "mtu=1420",
                                            "store=persistent"};
// "set ... static" replaces the adapter's whole server list, so it has to come before the "add"
// with index=2; the other way round the second server would be lost.
const std::vector<std::string> APPLY_PRIMARY = {"netsh", "interface", "ipv4", "set", "dnsservers", "name=Ethernet",
                                                "static", "1.1.1.3", "primary"};
const std::vector<std::string> APPLY_SECONDARY = {"netsh", "interface", "ipv4", "add", "dnsservers", "name=Ethernet",
                                                  "1.0.0.3", "index=2"};

// The exact call lists matter here. A pause sets one server and leaves the MTU alone, while a
// resume, asked for with 0 minutes, applies MTU and both servers again and flushes the DNS cache.
TEST_F(WindowsCommandsTest, PausePointsTheAdapterAt1111AndResumeAppliesTheProfile) {
  auto svc = make_service(q72::Platform::Windows);
  const auto r = svc->pause_protection(10);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Torvel 10 dakika boyunca geçici olarak duraklatıldı.");
  EXPECT_EQ(fakebin_calls("netsh"),
            (Calls{SHOW_INTERFACES,
                   {"netsh", "interface", "ipv4", "set", "dnsservers", "name=Ethernet", "static", "1.1.1.1", "primary"}}));
  // The newest record is at the front. Its command is the arguments joined by single blanks,
  // without quotes.
  const auto cmd = svc->command_logs_snapshot().front();
  EXPECT_EQ(cmd.action_name, "Torvelı 10 dk Duraklat (DNS Bypass)");
  EXPECT_EQ(cmd.command, "netsh interface ipv4 set dnsservers name=Ethernet static 1.1.1.1 primary");
  EXPECT_EQ(cmd.returncode, 0);
  EXPECT_TRUE(svc->is_paused());

  // Drops the calls of the pause, so the lists below hold only what the resume ran.
  clear_fakebin_calls();
  const auto resumed = svc->pause_protection(0);
  EXPECT_EQ(resumed.message, "Torvel duraklatması kaldırıldı, koruma tekrar aktif.");
  EXPECT_EQ(fakebin_calls("netsh"), (Calls{SHOW_INTERFACES, APPLY_MTU, APPLY_PRIMARY, APPLY_SECONDARY}));
  EXPECT_EQ(fakebin_calls("ipconfig"), (Calls{{"ipconfig", "/flushdns"}}));
  EXPECT_EQ(fakebin_calls("cmd"), (Calls{{"cmd", "/c", "echo", "Torvel duraklatması kaldırıldı, koruma tekrar aktif."}}));
  EXPECT_EQ(svc->command_logs_snapshot().front().action_name, "Duraklatmayı Bitir");

  // The command log file uses the platform's line ends.
  const std::string log = read_file(svc->command_log_file());
  EXPECT_NE(log.find("$ ipconfig /flushdns\r\n"), std::string::npos) << log;
}

// The message is always the guard's line, a line break and the outcome of the apply. On failure
// netsh's error text is preferred: the second row has both texts and shows "Erişim engellendi.",
// while the third has only standard output and falls back to it.
TEST_F(WindowsCommandsTest, SwitchingOnJoinsTheGuardTextAndTheApplyText) {
  struct Case {
    const char* what;
    const char* netsh_rc;
    const char* netsh_stderr;
    const char* netsh_stdout;
    bool ok;
    std::string apply_text;
  };
  const Case cases[] = {
      {"netsh succeeds", "0", "", "", true, "MTU=1420 ve DNS (1.1.1.3 1.0.0.3) 'Ethernet' arayüzüne uygulandı."},
      {"netsh refuses with an error text", "1", "Erişim engellendi.", "Tamam değil", false,
       "Ağ ayarları uygulanırken yönetici yetkisi gerekebilir: Erişim engellendi."},
      {"netsh refuses without an error text", "1", "", "Komut başarısız.", false,
       "Ağ ayarları uygulanırken yönetici yetkisi gerekebilir: Komut başarısız."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorded calls outlast a service, so without this the second row would also see those of
    // the first.
    clear_fakebin_calls();
    ::setenv("Q72_FAKE_NETSH_RC", c.netsh_rc, 1);
    ::setenv("Q72_FAKE_NETSH_STDERR", c.netsh_stderr, 1);
    ::setenv("Q72_FAKE_NETSH_STDOUT", c.netsh_stdout, 1);
    // Starts switched off, so set_enabled(true) is a real change and the saved value below can
    // only come from it.
    auto svc = make_service(q72::Platform::Windows, R"({"enabled": false})");
    const auto r = svc->set_enabled(true);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, "Windows DNS torvelı ve yerel filtre motoru etkin.\n" + c.apply_text);
    EXPECT_TRUE(owners(*svc).protection().is_running());  // a failed apply leaves protection on
    EXPECT_EQ(saved_config()["enabled"], true);
    // The same four calls are expected in every row: a netsh that returns 1 does not stop the
    // later steps, and the DNS cache is flushed all the same.
    EXPECT_EQ(fakebin_calls("netsh"), (Calls{SHOW_INTERFACES, APPLY_MTU, APPLY_PRIMARY, APPLY_SECONDARY}));
    EXPECT_EQ(fakebin_calls("ipconfig"), (Calls{{"ipconfig", "/flushdns"}}));
  }
}

TEST_F(WindowsCommandsTest, SwitchingOffHandsDnsBackToDhcp) {
  auto svc = make_service(q72::Platform::Windows);
  const auto r = svc->set_enabled(false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Ağ DNS ayarları otomatik (DHCP) moduna döndürüldü.");
  EXPECT_FALSE(owners(*svc).protection().is_running());
  // One call with source=dhcp is enough for both servers. The full list also shows that the MTU is
  // not touched when protection is switched off.
  EXPECT_EQ(fakebin_calls("netsh"),
            (Calls{SHOW_INTERFACES, {"netsh", "interface", "ipv4", "set", "dnsservers", "name=Ethernet", "source=dhcp"}}));
  EXPECT_EQ(fakebin_calls("ipconfig"), (Calls{{"ipconfig", "/flushdns"}}));
}

}  // namespace
}  // namespace q72test
