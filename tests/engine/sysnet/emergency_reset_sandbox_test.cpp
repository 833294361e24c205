// The emergency reset as root inside the test's own namespaces: the tunnel
// interface seen in /sys, and the helper's full reset leaving a clean
// firewall.
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/process.h"
#include "tests/engine/core/service_fixture.h"
#include "tests/engine/sysnet/sysnet_test_util.h"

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
    ASSERT_FALSE(svc->wireguard_active);
    clear_fakebin_calls();
    EXPECT_TRUE(svc->emergency_reset_network().ok);
    const auto calls = fakebin_calls("q72-root-helper");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), down), present ? 1 : 0);
    if (present) run_ok({"ip", "link", "del", "q72wg0"});
  }
}

std::string iptables_rules(const std::string& table) { return run_ok({"iptables", "-w", "5", "-t", table, "-S"}); }

TEST_F(EmergencyResetSandboxTest, RootResetThroughTheHelperLeavesOneRecordAndACleanFirewall) {
  const fs::path exe = bin_dir() / "Q72_Torvel_VPN_AdBlocker";
  const auto help = q72::run_process({exe.string(), "--q72-root-helper", "--help"}, std::chrono::seconds(10));
  if (help.outcome != q72::RunResult::Outcome::Exited || help.code != 0 || help.out.empty()) {
    GTEST_SKIP() << "the executable has no helper mode yet";
  }
  run_ok({"iptables", "-w", "5", "-N", "Q72_KILLSWITCH"});
  run_ok({"iptables", "-w", "5", "-A", "Q72_KILLSWITCH", "-o", "lo", "-j", "ACCEPT"});
  run_ok({"iptables", "-w", "5", "-A", "OUTPUT", "-j", "Q72_KILLSWITCH"});
  for (const char* proto : {"udp", "tcp"}) {
    run_ok({"iptables", "-w", "5", "-t", "nat", "-I", "OUTPUT", "-p", proto, "-d", "127.0.0.53", "--dport", "53", "-j",
            "DNAT", "--to-destination", "127.0.0.1:5354"});
  }
  ASSERT_NE(iptables_rules("filter").find("Q72_KILLSWITCH"), std::string::npos);

  adjust_options = [&exe](q72::ServiceOptions& o) { o.root_helper_cmd = {exe.string(), "--q72-root-helper"}; };
  auto svc = make_service(q72::Platform::Linux, R"({"killswitch_enabled": true})");
  svc->clear_command_logs();
  const auto r = svc->emergency_reset_network();
  EXPECT_TRUE(r.ok) << r.message;

  int root_records = 0;
  for (const auto& rec : svc->command_logs_snapshot()) {
    EXPECT_EQ(rec.command.rfind("pkexec", 0), std::string::npos) << rec.command;
    if (rec.action_name != "Acil Sıfırlama: Root Ağ Onarımı") continue;
    ++root_records;
    EXPECT_EQ(rec.command, exe.string() + " --q72-root-helper reset-network");
    EXPECT_EQ(rec.returncode, 0) << rec.stderr_text;
    EXPECT_EQ(rec.stdout_text.rfind("{\"ok\": true", 0), 0u) << rec.stdout_text;
  }
  EXPECT_EQ(root_records, 1);
  EXPECT_EQ(iptables_rules("filter").find("Q72_KILLSWITCH"), std::string::npos) << iptables_rules("filter");
  EXPECT_EQ(iptables_rules("nat").find("DNAT"), std::string::npos) << iptables_rules("nat");
  EXPECT_FALSE(svc->killswitch_active);
  EXPECT_EQ(saved_config()["killswitch_enabled"], false);
}

}  // namespace
}  // namespace q72test
