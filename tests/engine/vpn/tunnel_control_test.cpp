// The tunnel control on its own, on small real owners below it and a
// recording stand-in for the logged runner: what it hands the runner for
// each switch (the helper's command line, its time limit) and what it does
// to the rest of the engine afterwards.
#include "engine/vpn/tunnel_control.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "engine/core/change_listeners.h"
#include "engine/core/config_manager.h"
#include "engine/core/protection_switch.h"
#include "engine/core/query_statistics.h"
#include "engine/dns/dns_message.h"
#include "engine/dns/resolver.h"
#include "engine/filter/filter_engine.h"
#include "engine/sysnet/command_runner.h"
#include "engine/sysnet/host_network.h"
#include "tests/engine/dns/dns_test_util.h"
#include "tests/support/sandbox_env.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

const std::string VALID_PROFILE =
    "[Interface]\nPrivateKey = YNXq1bOsm3xRl3dl4w6pJlyvyWtbrgQsQCN7K9WHrkE=\nAddress = 10.8.0.2/24\n[Peer]\n"
    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = vpn.example.net:51820\n";
const std::string DEFAULT_SPLIT = "127.0.0.0/8,192.168.0.0/16,10.0.0.0/8,172.16.0.0/12,160.79.104.0/23";

// What a tunnel control works on, each the real owner. The host's variant
// is the Windows one: its own DNS cache flush runs nothing, so the test runs
// no command of the host.
struct LowerOwners {
  explicit LowerOwners(const std::filesystem::path& dir)
      : config(dir),
        commands(q72::Platform::Windows, dir / "commands.log", true, [] { return 0.0; }, listeners),
        host(q72::HostNetwork::create({.platform = q72::Platform::Windows,
                                       .config = config,
                                       .commands = commands,
                                       .listeners = listeners,
                                       .config_dir = dir,
                                       .root_helper_cmd = {}})),
        filter(config, q72::FilterPaths::in_config_dir(dir)),
        protection(config, [] { return 0.0; }),
        stats(config, [] { return 0.0; }, {}),
        resolver(loop, filter, protection, stats, config, {}) {}

  q72::ConfigManager config;
  q72::ChangeListeners listeners;
  q72::CommandRunner commands;
  std::unique_ptr<q72::HostNetwork> host;
  q72::FilterEngine filter;
  q72::ProtectionSwitch protection;
  q72::QueryStatistics stats;
  asio::io_context loop;
  q72::Resolver resolver;
};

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
    LowerOwners owners(dir.path());
    owners.host->set_current_mtu(1380);
    // An answer in the resolver's cache shows whether the switch emptied it.
    const std::string query = make_query(1, "cached.example", 1);
    ASSERT_TRUE(owners.resolver.cache().store(q72::dns_question_key(query), response_to(query, 0x8180, {a_record(300)}),
                                              q72::dns_cache_clock_now()));
    std::vector<HelperRun> runs;
    int notifies = 0;
    owners.listeners.add([&] { ++notifies; });
    q72::TunnelControlDeps deps;
    deps.profile_path = dir / "wg.conf";
    deps.root_helper_cmd = {"helper", "--q72-root-helper"};
    deps.wall_clock = [] { return 0.0; };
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
    q72::TunnelControl tunnel(owners.config, *owners.host, owners.resolver, owners.listeners, deps);
    if (!c.tunnel) tunnel.set_killswitch_active(!c.enable);

    const q72::ActionResult r = c.tunnel ? tunnel.toggle_wireguard(c.enable) : tunnel.toggle_killswitch(c.enable);

    EXPECT_EQ(r.ok, c.ok) << r.message;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].action_name, c.action_name);
    std::vector<std::string> want = {"helper", "--q72-root-helper"};
    for (const std::string& a : c.args) want.push_back(a == "<conf>" ? (dir / "wg.conf").string() : a);
    EXPECT_EQ(runs[0].cmd, want);
    EXPECT_EQ(runs[0].timeout_s, c.timeout_s);
    EXPECT_EQ(owners.resolver.cache().size() == 0 ? 1 : 0, c.flushes)
        << "only a tunnel switch that worked empties the DNS cache";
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
