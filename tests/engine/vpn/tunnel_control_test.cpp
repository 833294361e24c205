// The tunnel control on its own, with recording stand-ins for the engine
// parts it is given: what it hands the logged runner for each switch (the
// helper's command line, its time limit) and what it asks of the rest of
// the engine afterwards.
#include "engine/vpn/tunnel_control.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox_env.h"

namespace q72test {
namespace {

const std::string VALID_PROFILE =
    "[Interface]\nPrivateKey = YNXq1bOsm3xRl3dl4w6pJlyvyWtbrgQsQCN7K9WHrkE=\nAddress = 10.8.0.2/24\n[Peer]\n"
    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = vpn.example.net:51820\n";
const std::string DEFAULT_SPLIT = "127.0.0.0/8,192.168.0.0/16,10.0.0.0/8,172.16.0.0/12,160.79.104.0/23";

struct HelperRun {
  std::string action_name;
  std::vector<std::string> cmd;
  int timeout_s = 0;
};

TEST(TunnelControlTest, SwitchesHandTheHelperRunTheirLineAndTimeLimit) {
  struct Case {
    const char* what;
    bool tunnel;
    bool enable;
    std::string helper_stdout;
    std::string action_name;
    std::vector<std::string> args;  // after the helper prefix; "<conf>" is the profile path
    int timeout_s;
    bool ok;
    int flushes;
  };
  const std::vector<Case> cases = {
      {"tunnel up", true, true, R"({"ok": true})", "WireGuard Tünel (UP)",
       {"wireguard", "--wg-action", "up", "--mtu", "1380", "--conf", "<conf>", "--split-ips", DEFAULT_SPLIT}, 35,
       true, 1},
      {"tunnel down", true, false, R"({"ok": true})", "WireGuard Tünel (DOWN)",
       {"wireguard", "--wg-action", "down", "--mtu", "1380", "--conf", "<conf>", "--split-ips", DEFAULT_SPLIT}, 35,
       true, 1},
      {"tunnel refused", true, true, R"({"ok": false, "error": "x"})", "WireGuard Tünel (UP)",
       {"wireguard", "--wg-action", "up", "--mtu", "1380", "--conf", "<conf>", "--split-ips", DEFAULT_SPLIT}, 35,
       false, 0},
      {"kill switch on", false, true, R"({"ok": true})", "Kill Switch (AÇ)",
       {"killswitch", "--enable", "--split-ips", DEFAULT_SPLIT}, 25, true, 0},
      {"kill switch refused", false, true, R"({"ok": false})", "Kill Switch (AÇ)",
       {"killswitch", "--enable", "--split-ips", DEFAULT_SPLIT}, 25, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "wg.conf", VALID_PROFILE);
    q72::ConfigManager config(dir.path());
    std::vector<HelperRun> runs;
    int flushes = 0;
    int notifies = 0;
    q72::TunnelControlDeps deps;
    deps.profile_path = dir / "wg.conf";
    deps.root_helper_cmd = {"helper", "--q72-root-helper"};
    deps.wall_clock = [] { return 0.0; };
    deps.current_mtu = [] { return 1380; };
    deps.log_command = [](const std::string&, const std::vector<std::string>&) {
      ADD_FAILURE() << "a switch logs only its helper run";
      return q72::CommandExecLog{};
    };
    deps.run_root_helper = [&](const std::string& name, const std::vector<std::string>& cmd, int timeout_s) {
      runs.push_back({name, cmd, timeout_s});
      q72::CommandExecLog log;
      log.stdout_text = c.helper_stdout;
      return log;
    };
    deps.resolve_hostname = [](const std::string&) -> std::string { throw std::runtime_error("no lookups here"); };
    deps.flush_dns_cache = [&] { ++flushes; };
    deps.notify = [&] { ++notifies; };
    q72::TunnelControl tunnel(config, deps);
    if (!c.tunnel) tunnel.set_killswitch_active(!c.enable);

    const q72::ActionResult r = c.tunnel ? tunnel.toggle_wireguard(c.enable) : tunnel.toggle_killswitch(c.enable);

    EXPECT_EQ(r.ok, c.ok) << r.message;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].action_name, c.action_name);
    std::vector<std::string> want = {"helper", "--q72-root-helper"};
    for (const std::string& a : c.args) want.push_back(a == "<conf>" ? (dir / "wg.conf").string() : a);
    EXPECT_EQ(runs[0].cmd, want);
    EXPECT_EQ(runs[0].timeout_s, c.timeout_s);
    EXPECT_EQ(flushes, c.flushes) << "only a tunnel switch that worked empties the DNS cache";
    // A refused tunnel start still tells the listeners that it is down.
    EXPECT_EQ(notifies, c.ok || (c.tunnel && c.enable) ? 1 : 0);
    if (c.tunnel) {
      EXPECT_EQ(tunnel.wireguard_active(), c.ok && c.enable);
    } else {
      EXPECT_EQ(tunnel.killswitch_active(), c.ok ? c.enable : !c.enable);
    }
  }
}

}  // namespace
}  // namespace q72test
