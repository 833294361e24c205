// The emergency reset as root inside the test's own namespaces: the tunnel
// interface seen in /sys, and the real helper leaving a clean firewall.
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/process.h"
#include "tests/support/service_fixture.h"
#include "tests/engine/sysnet/sysnet_test_util.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;

class EmergencyResetSandboxTest : public ServiceFixture {
 protected:
  static void SetUpTestSuite() {
    // /sys shows the links of the namespace that mounted it: remount it here,
    // in the test's private mount table, to see the test's own links.
    ASSERT_TRUE(in_own_namespace("mnt") && in_own_network_namespace());
    ASSERT_EQ(::mount("sysfs", "/sys", "sysfs", 0, nullptr), 0) << std::strerror(errno);
  }
};

TEST_F(EmergencyResetSandboxTest, ATunnelInterfaceLeftUpIsTakenDownThoughTheServiceBelievesItOff) {
  adjust_options = [](q72::ServiceOptions& o) {
    o.root_helper_cmd = {fake_root_helper().string(), "--q72-root-helper"};
    o.engine_is_root = false;
  };
  const std::vector<std::string> down = {"q72-root-helper", "--q72-root-helper", "wireguard", "--wg-action", "down"};
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "q72wg0 present" : "no q72wg0");
    if (present) run_ok({"ip", "link", "add", "q72wg0", "type", "veth", "peer", "name", "q72peer"});
    ASSERT_EQ(fs::exists("/sys/class/net/q72wg0"), present);
    auto svc = make_service();
    ASSERT_FALSE(owners(*svc).tunnel().wireguard_active());
    clear_fakebin_calls();
    EXPECT_TRUE(svc->emergency_reset_network().ok);
    const auto calls = fakebin_calls("q72-root-helper");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), down), present ? 1 : 0);
    if (present) run_ok({"ip", "link", "del", "q72wg0"});
  }
}

std::string iptables_rules(const std::string& table) { return run_ok({"iptables", "-w", "5", "-t", table, "-S"}); }

// Runs through the real helper in the program's executable: the firewall the
// kill switch and the DNS guard leave behind must be gone afterwards.
class RealHelperResetTest : public ServiceFixture {
 protected:
  void SetUp() override {
    const auto help = q72::run_process({exe_.string(), "--q72-root-helper", "--help"}, std::chrono::seconds(10));
    if (help.outcome != q72::RunResult::Outcome::Exited || help.code != 0 || help.out.empty()) {
      GTEST_SKIP() << "the executable has no helper mode yet";
    }
    run_ok({"iptables", "-w", "5", "-N", "Q72_KILLSWITCH"});
    run_ok({"iptables", "-w", "5", "-A", "Q72_KILLSWITCH", "-o", "lo", "-j", "ACCEPT"});
    run_ok({"iptables", "-w", "5", "-A", "OUTPUT", "-j", "Q72_KILLSWITCH"});
    for (const char* proto : {"udp", "tcp"}) {
      run_ok({"iptables", "-w", "5", "-t", "nat", "-I", "OUTPUT", "-p", proto, "-d", "127.0.0.53", "--dport", "53",
              "-j", "DNAT", "--to-destination", "127.0.0.1:5354"});
    }
    ASSERT_NE(iptables_rules("filter").find("Q72_KILLSWITCH"), std::string::npos);
  }
  std::unique_ptr<q72::Q72AdBlockService> service(std::optional<bool> root, bool tunnel, bool killswitch = true) {
    adjust_options = [this, root](q72::ServiceOptions& o) {
      o.root_helper_cmd = {exe_.string(), "--q72-root-helper"};
      o.engine_is_root = root;
    };
    auto svc = make_service(q72::Platform::Linux, std::string("{\"killswitch_enabled\": ") +
                                                      (killswitch ? "true" : "false") + ", \"wireguard_enabled\": true}");
    owners(*svc).tunnel().set_wireguard_active(tunnel);
    svc->clear_command_logs();
    return svc;
  }
  // The helper's records, oldest first, each checked for a clean run.
  std::vector<std::string> helper_records(const q72::Q72AdBlockService& svc, bool through_pkexec) {
    std::vector<std::string> actions;
    const auto logs = svc.command_logs_snapshot();
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
      if (it->command.find(" --q72-root-helper ") == std::string::npos) continue;
      actions.push_back(it->action_name);
      EXPECT_EQ(it->command.rfind((through_pkexec ? "pkexec " : "") + exe_.string(), 0), 0u) << it->command;
      EXPECT_EQ(it->returncode, 0) << it->command << "\n" << it->stderr_text;
      EXPECT_EQ(it->stdout_text.rfind("{\"ok\": true", 0), 0u) << it->stdout_text;
    }
    return actions;
  }
  void expect_clean_firewall_and_flags_off(const q72::Q72AdBlockService& svc) {
    EXPECT_EQ(iptables_rules("filter").find("Q72_KILLSWITCH"), std::string::npos) << iptables_rules("filter");
    const std::string v6 = run_ok({"ip6tables", "-w", "5", "-S"});
    EXPECT_EQ(v6.find("Q72_IPV6_GUARD"), std::string::npos) << v6;
    EXPECT_EQ(iptables_rules("nat").find("DNAT"), std::string::npos) << iptables_rules("nat");
    EXPECT_FALSE(owners(svc).tunnel().killswitch_active());
    EXPECT_FALSE(owners(svc).tunnel().wireguard_active());
    EXPECT_EQ(saved_config()["killswitch_enabled"], false);
    EXPECT_EQ(saved_config()["wireguard_enabled"], false);
  }

  const fs::path exe_ = bin_dir() / "Q72_Torvel_VPN_AdBlocker";
};

TEST_F(RealHelperResetTest, RootEngineLeavesOneRootResetRecordAndACleanFirewall) {
  auto svc = service(std::nullopt, true);  // really root here
  const auto r = svc->emergency_reset_network();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(helper_records(*svc, false), std::vector<std::string>{"Acil Sıfırlama: Root Ağ Onarımı"});
  expect_clean_firewall_and_flags_off(*svc);
}

// The tunnel's own removal is the tunnel helper's to test; here no tunnel is up.
TEST_F(RealHelperResetTest, UnprivilegedEngineRemovesRedirectAndKillSwitchThroughPkexec) {
  auto svc = service(false, false);
  const auto r = svc->emergency_reset_network();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(helper_records(*svc, true), (std::vector<std::string>{"Acil Sıfırlama: DNS Yönlendirmesini Kaldır",
                                                                  "Acil Sıfırlama: Kill Switch Kapat"}));
  expect_clean_firewall_and_flags_off(*svc);
}

// A kill switch the service believes off (a run that failed half-way in an
// older version, a settings file edited by hand) is still taken away, with
// the IPv6 guard it brought.
TEST_F(RealHelperResetTest, KillSwitchBelievedOffIsRemovedAsWell) {
  const auto on = q72::run_process({exe_.string(), "--q72-root-helper", "killswitch", "--enable"}, std::chrono::seconds(60));
  ASSERT_EQ(on.out.rfind("{\"ok\": true", 0), 0u) << on.out;
  ASSERT_NE(run_ok({"ip6tables", "-w", "5", "-S"}).find("-A OUTPUT -j Q72_IPV6_GUARD"), std::string::npos);
  auto svc = service(false, false, false);
  ASSERT_FALSE(owners(*svc).tunnel().killswitch_active());
  const auto r = svc->emergency_reset_network();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(helper_records(*svc, true), (std::vector<std::string>{"Acil Sıfırlama: DNS Yönlendirmesini Kaldır",
                                                                  "Acil Sıfırlama: Kill Switch Kapat"}));
  expect_clean_firewall_and_flags_off(*svc);
}

}  // namespace
}  // namespace q72test
