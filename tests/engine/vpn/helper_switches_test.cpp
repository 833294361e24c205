// The switches with the program's real helper and real iptables in the
// test's namespace. The kernel here has no WireGuard family, so the tunnel
// cannot come up: the helper's own failure line is what the switch reads.
#include <algorithm>

#include "engine/service/service.h"
#include "tests/support/service_fixture.h"
#include "tests/q72_root_helper/firewall_fault.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

// True only when one listed line equals the given text in full, so an expected rule has to be
// spelled exactly as iptables lists it, with the `-A` and the chain name first.
bool has_rule(const std::vector<std::string>& rules, const std::string& rule) {
  return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

class HelperSwitchesTest : public ServiceFixture {
 protected:
  // Set in the constructor, so the real helper's command is in place before a test body builds its
  // service.
  HelperSwitchesTest() { root_helper_cmd = helper_argv({}); }
};

TEST_F(HelperSwitchesTest, OnAndOffThroughTheHelper) {
  auto svc = make_service();
  owners(*svc).config().set("split_tunnel_ips", nlohmann::ordered_json::array({"203.0.113.0/24"}));

  auto res = svc->toggle_killswitch(true);
  ASSERT_TRUE(res.ok) << res.message;
  EXPECT_EQ(res.message, "Kill Switch (iptables sızıntı koruması) devreye alındı.");
  EXPECT_TRUE(owners(*svc).tunnel().killswitch_active());
  EXPECT_EQ(saved_config()["killswitch_enabled"], true);
  // Packets reach the chain only through this jump from OUTPUT, so the test looks at the jump and
  // at the content of the chain separately.
  EXPECT_TRUE(has_rule(iptables_rules("filter", "OUTPUT"), "-A OUTPUT -j Q72_KILLSWITCH"));
  EXPECT_TRUE(has_rule(iptables_rules("filter", "Q72_KILLSWITCH"), "-A Q72_KILLSWITCH -d 203.0.113.0/24 -j ACCEPT"));

  res = svc->toggle_killswitch(false);
  ASSERT_TRUE(res.ok) << res.message;
  EXPECT_FALSE(owners(*svc).tunnel().killswitch_active());
  EXPECT_FALSE(has_rule(iptables_rules("filter", "OUTPUT"), "-A OUTPUT -j Q72_KILLSWITCH"));
}

TEST_F(HelperSwitchesTest, RefusedSplitEntryIsAFailureAndNoRuleStands) {
  auto svc = make_service();
  // The first entry is a valid range and the second is not: one bad entry is enough to refuse the
  // whole switch, and the good one gets no rule of its own.
  owners(*svc).config().set("split_tunnel_ips", nlohmann::ordered_json::array({"10.0.0.0/8", "not-an-address"}));
  const auto res = svc->toggle_killswitch(true);
  EXPECT_FALSE(res.ok);
  // The text gives code 0 and still reports a failure, so the outcome cannot be told from that
  // number. The part after "Detay:" names the entry that was refused.
  EXPECT_EQ(res.message,
            "Kill Switch komutu başarısız oldu (Kod: 0).\nDetay: Geçersiz Split Tunnel IP/CIDR: not-an-address");
  EXPECT_FALSE(owners(*svc).tunnel().killswitch_active());
  EXPECT_EQ(saved_config()["killswitch_enabled"], false);
  EXPECT_FALSE(has_rule(iptables_rules("filter", "OUTPUT"), "-A OUTPUT -j Q72_KILLSWITCH"));
}

// The hook is the last step: everything before it went in, and must go again.
TEST_F(HelperSwitchesTest, AKillSwitchThatFailsHalfWayIsOffInTheFirewallAndInTheService) {
  FirewallFault fault;
  // Only the call that inserts the jump into OUTPUT is made to fail, so the steps before it do
  // real work that then has to be undone.
  fault.fail_call("iptables -w 5 -I OUTPUT");
  auto svc = make_service();
  const auto res = svc->toggle_killswitch(true);
  fault.fail_call("");

  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message,
            "Kill Switch komutu başarısız oldu (Kod: 0).\nDetay: Kill Switch kurulamadı, yapılan değişiklikler geri "
            "alındı. Başarısız adım: iptables -I OUTPUT 1 -j Q72_KILLSWITCH: iptables: scripted failure");
  EXPECT_FALSE(owners(*svc).tunnel().killswitch_active());
  EXPECT_EQ(saved_config()["killswitch_enabled"], false);
  // Compares the whole listing: with nothing but the policy line left, neither the jump nor any
  // other rule remains in OUTPUT.
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), std::vector<std::string>{"-P OUTPUT ACCEPT"});
  // Listing a chain that does not exist ends with a non-zero status, while an empty chain would
  // still list with 0. Non-zero therefore shows that the chain itself was deleted, not just
  // flushed.
  EXPECT_NE(run({"iptables", "-w", "5", "-S", "Q72_KILLSWITCH"}), 0) << "the chain is left";
  EXPECT_NE(run({"ip6tables", "-w", "5", "-S", "Q72_IPV6_GUARD"}), 0) << "the IPv6 guard is left";
}

TEST_F(HelperSwitchesTest, TunnelResultLineOfTheRealHelper) {
  auto svc = make_service();
  auto res = svc->toggle_wireguard(false);
  EXPECT_TRUE(res.ok) << res.message;
  // rfind with position 0 can match only at the very start, which makes it a prefix test. The text
  // stops before the MTU value, so the test does not depend on that number.
  EXPECT_EQ(res.message.rfind("WireGuard çekirdek tüneli (q72wg0, MTU=", 0), 0u) << res.message;

  const std::string profile = (config_dir() / "custom.conf").string();
  write_file(profile,
             "[Interface]\nPrivateKey = YNVb6oEvn2eLd9ya1c2vNkrggDfbbjQkTDI7S4NXpjQ=\nAddress = 10.8.0.2/24\n[Peer]\n"
             "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0\n"
             "Endpoint = 192.0.2.1:51820\n");
  // Set to true by hand first, so that the false expected at the end must come from the failed
  // switch and not from the flag's starting value.
  owners(*svc).tunnel().set_wireguard_active(true);
  res = svc->toggle_wireguard(true, profile);
  EXPECT_FALSE(res.ok);
  const std::string prefix = "WireGuard işlemi tamamlanamadı (Kod: 0).\nDetay: ";
  ASSERT_EQ(res.message.rfind(prefix, 0), 0u) << res.message;
  const std::string detail = res.message.substr(prefix.size());
  EXPECT_FALSE(detail.empty());
  EXPECT_NE(detail.front(), '{') << "the helper's error text, not its whole line";
  EXPECT_FALSE(owners(*svc).tunnel().wireguard_active());
  EXPECT_EQ(saved_config()["wireguard_enabled"], false);
}

}  // namespace
}  // namespace q72test
