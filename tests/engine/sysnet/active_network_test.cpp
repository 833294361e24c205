// The active link: netsh's adapter listing on Windows, NetworkManager's
// active connections elsewhere, each with a fixed fallback.
#include "engine/sysnet/active_network.h"

#include <chrono>

#include "tests/support/service_fixture.h"
#include "tests/engine/sysnet/sysnet_test_util.h"

namespace q72test {
namespace {

using q72::ActiveNetworkInfo;

// Ends just before the adapter rows so that each case can append its own. The blank first line,
// the titles and the dashes must not be taken for an adapter.
const char* const NETSH_HEADER =
    "\r\n"
    "Idx     Met         MTU          State                Name\r\n"
    "---  ----------  ----------  ------------  ---------------------------\r\n";

// Pure text in, adapter out: no process runs here, so the row rules are tested apart from the tool
// that prints them.
TEST(ActiveNetworkParse, NetshTakesTheFirstConnectedNonLoopbackAdapter) {
  struct Case {
    const char* what;
    std::string rows;
    ActiveNetworkInfo want;
  };
  // The netsh listing offers one name per adapter, so both fields carry the same text, in the
  // fallback as in a match.
  const ActiveNetworkInfo fallback{"Ethernet", "Ethernet"};
  // A row is read as blank-separated tokens: number, metric, MTU, state, then the name, whose
  // words are joined again with one blank. So "Wireless    2" comes back as "Wireless 2", and a
  // row with the MTU missing has four tokens and is passed over.
  const Case cases[] = {
      {"adapter name of several words, runs of blanks made single",
       "  1          75  4294967295  connected     Loopback Pseudo-Interface 1\r\n"
       " 12          25        1500  connected     Wireless    2\r\n",
       {"Wireless 2", "Wireless 2"}},
      {"loopback in any letter case is passed over",
       "  7          50        1500  connected     My LOOPBACK adapter\r\n"
       "  9          35        1500  connected     Ethernet 3\r\n",
       {"Ethernet 3", "Ethernet 3"}},
      {"disconnected anywhere on the line never qualifies",
       " 10          25        1500  disconnected  Wi-Fi\r\n"
       " 11          25        1500  connected     Was disconnected\r\n"
       " 14          30        1500  connected     Office\r\n",
       {"Office", "Office"}},
      {"the first of two connected adapters wins",
       "  4          25        1500  connected     First\r\n"
       "  5          25        1500  connected     Second\r\n",
       {"First", "First"}},
      {"first token not all digits, or fewer than 5 tokens",
       "x1          25        1500  connected     Wrong\r\n"
       " 12          25        connected     Short\r\n",
       fallback},
      {"state words in another language", " 12          25        1500  Verbunden     Ethernet\r\n", fallback},
      {"no rows at all", "", fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q72::active_network_from_netsh(NETSH_HEADER + c.rows), c.want) << c.what;
  }
}

// Lines are name, type and device split at colons, taken in the order listed. Wi-Fi wins in the
// second case because it comes first, not because of its type.
TEST(ActiveNetworkParse, NmcliTakesTheFirstWiredOrWirelessConnection) {
  struct Case {
    const char* what;
    const char* out;
    ActiveNetworkInfo want;
  };
  // Unlike the netsh fallback, the connection name stays empty here and just the device is filled
  // in.
  const ActiveNetworkInfo fallback{"", "wlp0s20f3"};
  // The split knows no escapes: "Cafe\:Net:802-11-wireless:wlan0" falls into four parts, the
  // second of which is "Net". That is no accepted type, so the line is not a match.
  const Case cases[] = {
      {"a wired connection", "Office LAN:802-3-ethernet:eth1\n", {"Office LAN", "eth1"}},
      {"VPN and bridge passed over; wireless and wired rank equally",
       "work vpn:vpn:tun0\nbr:bridge:br0\nHome 5G:802-11-wireless:wlan0\nOffice:802-3-ethernet:eth0\n",
       {"Home 5G", "wlan0"}},
      {"fields kept as they stand", " Cafe :802-11-wireless: wlp2s0 \n", {" Cafe ", " wlp2s0 "}},
      {"a name with an escaped colon shifts the fields", "Cafe\\:Net:802-11-wireless:wlan0\n", fallback},
      {"fewer than three fields, or a type that is not exact", "lo:loopback\nx:802-3-ethernet-x:eth0\n", fallback},
      {"no active connection", "", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(q72::active_network_from_nmcli(c.out), c.want) << c.what;
}

class ActiveNetworkTest : public ServiceFixture {};

TEST_F(ActiveNetworkTest, EachPlatformAsksItsToolQuietlyAndFallsBackOnAnyFailure) {
  struct Case {
    const char* what;
    q72::Platform platform;
    EnvVars env;
    ActiveNetworkInfo want;
  };
  const std::string netsh_out = std::string(NETSH_HEADER) + " 12          25        1500  connected     Wi-Fi 2\r\n";
  // Both failure cases still print a usable listing, which proves that a non-zero exit status
  // outweighs the output.
  const Case cases[] = {
      {"netsh lists an adapter",
       q72::Platform::Windows,
       {{"Q72_FAKE_NETSH_STDOUT", netsh_out}},
       {"Wi-Fi 2", "Wi-Fi 2"}},
      {"netsh fails",
       q72::Platform::Windows,
       {{"Q72_FAKE_NETSH_STDOUT", netsh_out}, {"Q72_FAKE_NETSH_RC", "1"}},
       {"Ethernet", "Ethernet"}},
      {"nmcli lists a connection",
       q72::Platform::Linux,
       {{"Q72_FAKE_NMCLI_STDOUT", "Home:802-11-wireless:wlan0\n"}},
       {"Home", "wlan0"}},
      {"NetworkManager not running",
       q72::Platform::Linux,
       {{"Q72_FAKE_NMCLI_STDOUT", "Home:802-11-wireless:wlan0\n"}, {"Q72_FAKE_NMCLI_RC", "8"}},
       {"", "wlp0s20f3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = make_service(c.platform);
    // Cleared after the service is built and before the probe, so the counts and logs checked
    // below belong to the probe alone.
    clear_fakebin_calls();
    svc->clear_command_logs();
    const int before = notified();
    ScopedEnv env(c.env);
    EXPECT_EQ(svc->get_active_network_info(), c.want);
    if (c.platform == q72::Platform::Windows) {
      EXPECT_EQ(fakebin_calls("netsh"), (Calls{{"netsh", "interface", "ipv4", "show", "interfaces"}}));
      // The other platform's tool must not be tried, not even as a second attempt after a failure.
      EXPECT_TRUE(fakebin_calls("nmcli").empty());
    } else {
      EXPECT_EQ(fakebin_calls("nmcli"),
                (Calls{{"nmcli", "-t", "-f", "NAME,TYPE,DEVICE", "connection", "show", "--active"}}));
      EXPECT_TRUE(fakebin_calls("netsh").empty());
    }
    // A probe: nothing in the command log, nobody told.
    EXPECT_TRUE(svc->command_logs_snapshot().empty());
    EXPECT_EQ(notified(), before);
  }
}

TEST_F(ActiveNetworkTest, AMissingOrHangingToolGivesTheFallbackWithinItsLimit) {
  auto svc = make_service();
  {
    // The output is a valid connection, so the fallback can come only from the time limit. The 5 s
    // bound below lies between the 3 s limit and the tool's 6 s delay, which leaves a slow machine
    // some room yet still catches a wait for the tool.
    ScopedEnv env(EnvVars{{"Q72_FAKE_NMCLI_STDOUT", "Home:802-11-wireless:wlan0\n"}, {"Q72_FAKE_NMCLI_DELAY", "6"}});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(svc->get_active_network_info(), (ActiveNetworkInfo{"", "wlp0s20f3"}));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(5)) << "the probe waits 3 s, not for the tool";
  }
  // With both tools left out of PATH the program cannot be started at all, a different failure
  // from a bad exit status or a timeout. The fallback must be the same, on either platform.
  TempDir bin;
  ScopedEnv env(EnvVars{{"PATH", standins_without(bin, {"nmcli", "netsh"}).string()}});
  EXPECT_EQ(svc->get_active_network_info(), (ActiveNetworkInfo{"", "wlp0s20f3"}));
  auto win = make_service(q72::Platform::Windows);
  EXPECT_EQ(win->get_active_network_info(), (ActiveNetworkInfo{"Ethernet", "Ethernet"}));
}

}  // namespace
}  // namespace q72test
