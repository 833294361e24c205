// The kill-switch switch with the program's real helper and real iptables in
// the test's namespace.
#include <algorithm>

#include "engine/core/service.h"
#include "tests/engine/core/service_fixture.h"
#include "tests/q72_root_helper/helper_process.h"

namespace q72test {
namespace {

// Compares whole lines, so a rule that merely contains the given text does not count.
bool has_rule(const std::vector<std::string>& rules, const std::string& rule) {
  return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

class KillSwitchHelperTest : public ServiceFixture {
 protected:
  // Runs before each test body, so every service made there starts out with the real helper's
  // command.
  KillSwitchHelperTest() { root_helper_cmd = helper_argv({}); }
};

TEST_F(KillSwitchHelperTest, OnAndOffThroughTheHelper) {
  auto svc = make_service();
  // Stored ahead of the switch, since the chain's ACCEPT line for this range is built from it.
  svc->config.set("split_tunnel_ips", nlohmann::ordered_json::array({"203.0.113.0/24"}));

  auto res = svc->toggle_killswitch(true);
  ASSERT_TRUE(res.ok) << res.message;
  EXPECT_EQ(res.message, "Kill Switch (iptables sızıntı koruması) devreye alındı.");
  EXPECT_TRUE(svc->killswitch_active.load());
  EXPECT_EQ(saved_config()["killswitch_enabled"], true);
  // The chain filters nothing until OUTPUT jumps to it, hence one check for the jump and one for
  // the rule inside.
  EXPECT_TRUE(has_rule(iptables_rules("filter", "OUTPUT"), "-A OUTPUT -j Q72_KILLSWITCH"));
  EXPECT_TRUE(has_rule(iptables_rules("filter", "Q72_KILLSWITCH"), "-A Q72_KILLSWITCH -d 203.0.113.0/24 -j ACCEPT"));

  res = svc->toggle_killswitch(false);
  ASSERT_TRUE(res.ok) << res.message;
  EXPECT_FALSE(svc->killswitch_active.load());
  EXPECT_FALSE(has_rule(iptables_rules("filter", "OUTPUT"), "-A OUTPUT -j Q72_KILLSWITCH"));
}

TEST_F(KillSwitchHelperTest, RefusedSplitEntryIsAFailureAndNoRuleStands) {
  auto svc = make_service();
  // A valid range stands before the bad entry to show that the list is refused as a whole, not
  // applied up to the error.
  svc->config.set("split_tunnel_ips", nlohmann::ordered_json::array({"10.0.0.0/8", "not-an-address"}));
  const auto res = svc->toggle_killswitch(true);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message,
            "Kill Switch komutu başarısız oldu (Kod: 0).\nDetay: Geçersiz Split Tunnel IP/CIDR: not-an-address");
  EXPECT_FALSE(svc->killswitch_active.load());
  // The refused switch must read as off in the saved settings too, not only in the running
  // service.
  EXPECT_EQ(saved_config()["killswitch_enabled"], false);
  EXPECT_FALSE(has_rule(iptables_rules("filter", "OUTPUT"), "-A OUTPUT -j Q72_KILLSWITCH"));
}

}  // namespace
}  // namespace q72test
