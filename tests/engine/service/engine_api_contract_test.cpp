// The real service seen only through the window's interface: what a page
// starts there shows in the next snapshot, in the settings file and in what
// the engine's own listener answers a client.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/service/engine_api.h"
#include "engine/service/user_lists.h"
#include "tests/support/dns_probe.h"
#include "tests/support/peers.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const Strings UPSTREAM_ANSWER = {"93.184.216.34"};  // the DoH peer's for every name
const Strings BLOCKED_ANSWER = {"0.0.0.0"};

// The A answers of the engine's DNS listener, asked by the harness's own client.
Strings answer(const std::string& name) {
  static uint16_t id = 0x3700;
  return parse_dns_reply(udp_exchange("127.0.0.1", 5354, dns_query(++id, name), 3000ms)).addresses;
}

Strings stored_list(const nlohmann::json& config, const char* key) { return config.at(key).get<Strings>(); }

class EngineApiContractTest : public ServiceFixture {
 protected:
  void make(const std::string& config_json = "") { service_ = make_service(q72::Platform::Linux, config_json); }
  // What a page holds: the interface, nothing of the owners behind it.
  q72::EngineApi& api() { return *service_; }
  // The test's own seam into the engine, for setting up and cleaning up.
  q72::Q72AdBlockService& engine() { return *service_; }

 private:
  std::unique_ptr<q72::Q72AdBlockService> service_;
};

TEST_F(EngineApiContractTest, BlockListAndPauseReachTheListenerAndTheSnapshot) {
  TempDir certs;
  const TestCa ca = make_test_ca(certs.path());
  set_ssl_cert_file(ca);
  DnsdistPeer doh(ca);
  root_helper_cmd = guard_cmd({"ready"});
  make(R"({"schema_version": 4, "enabled": true, "dns_profile": "CLOUDFLARE_QUAD9_FAILOVER"})");
  engine().start_background_servers();
  ASSERT_TRUE(engine().wait_for_servers(5s));
  std::atomic<int> heard{0};
  const q72::ChangeListenerId listener = api().add_change_listener([&heard] { ++heard; });

  const q72::EngineStatus start = api().status();
  ASSERT_TRUE(start.protection_active);
  EXPECT_EQ(start.pause_remaining_seconds, 0);
  EXPECT_EQ(answer("ads.example.com"), UPSTREAM_ANSWER) << "not blocked before";

  ASSERT_TRUE(api().add_to_list(q72::UserList::Block, "ads.example.com"));
  EXPECT_FALSE(api().add_to_list(q72::UserList::Block, "ads.example.com")) << "listed already";
  EXPECT_EQ(api().user_lists().block, Strings{"ads.example.com"});
  EXPECT_EQ(stored_list(saved_config(), q72::setting::BLACKLIST.name), Strings{"ads.example.com"});
  EXPECT_EQ(api().status().rules_count, start.rules_count + 1);
  EXPECT_EQ(answer("ads.example.com"), BLOCKED_ANSWER);
  EXPECT_EQ(api().status().blocked_queries, start.blocked_queries + 1);
  const auto log = api().logs_snapshot();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().domain, "ads.example.com");
  EXPECT_TRUE(log.front().is_blocked);

  // A pause shows in the snapshot and lets the name through until it ends.
  const int before_pause = heard.load();
  EXPECT_TRUE(api().pause_protection(5).ok);
  EXPECT_GT(heard.load(), before_pause);
  const q72::EngineStatus paused = api().status();
  EXPECT_EQ(paused.pause_remaining_seconds, 300);
  EXPECT_FALSE(paused.protection_active);
  EXPECT_EQ(answer("ads.example.com"), UPSTREAM_ANSWER) << "no filtering while paused";
  advance(301);
  const q72::EngineStatus over = api().status();
  EXPECT_EQ(over.pause_remaining_seconds, 0);
  EXPECT_TRUE(over.protection_active);
  EXPECT_EQ(answer("ads.example.com"), BLOCKED_ANSWER);

  ASSERT_TRUE(api().remove_from_list(q72::UserList::Block, "ads.example.com"));
  EXPECT_FALSE(api().remove_from_list(q72::UserList::Block, "ads.example.com")) << "gone already";
  EXPECT_EQ(api().status().rules_count, start.rules_count);
  EXPECT_EQ(answer("ads.example.com"), UPSTREAM_ANSWER);

  // Switching off notifies, but no longer this listener.
  api().remove_change_listener(listener);
  const int before_off = heard.load();
  api().set_enabled(false);
  EXPECT_FALSE(api().status().protection_active);
  EXPECT_EQ(heard.load(), before_off);
  engine().stop_background_servers();
}

TEST_F(EngineApiContractTest, SettingsEditsShowInTheChoicesTheSnapshotAndTheFile) {
  make();
  const q72::SettingsChoices fresh = api().settings_choices();
  EXPECT_EQ(fresh, (q72::SettingsChoices{q72::DEFAULT_PROFILE_KEY, 1420, true, true}));

  EXPECT_FALSE(api().choose_dns_profile("YOK_BOYLE_BIR_PROFIL"));
  EXPECT_EQ(saved_config()["dns_profile"], q72::DEFAULT_PROFILE_KEY);
  ASSERT_TRUE(api().choose_dns_profile(q72::FALLBACK_PROFILE_KEY));
  EXPECT_EQ(saved_config()["dns_profile"], q72::FALLBACK_PROFILE_KEY);
  EXPECT_EQ(api().settings_choices().dns_profile, q72::FALLBACK_PROFILE_KEY);
  EXPECT_EQ(api().status().dns_profile.primary_ip, q72::find_dns_profile(q72::FALLBACK_PROFILE_KEY)->primary_ip);

  // The adult option rebuilds the filter, whose hosts export follows it.
  const auto hosts = owners(engine()).filter_engine().paths().hosts_export;
  ASSERT_TRUE(api().status().adult_block);
  ASSERT_NE(read_file(hosts).find("0.0.0.0 pornhub.com\n"), std::string::npos);
  EXPECT_TRUE(api().set_options({.adult_block = false, .minimize_to_tray = false}));
  EXPECT_FALSE(api().status().adult_block);
  EXPECT_EQ(read_file(hosts).find("pornhub.com"), std::string::npos);
  const auto saved = saved_config();
  EXPECT_EQ(saved["adult_block"], false);
  EXPECT_EQ(saved["adult_shield"], false);
  EXPECT_EQ(saved["minimize_to_tray"], false);
  EXPECT_FALSE(api().set_options({.adult_block = false, .minimize_to_tray = true})) << "only the tray option changed";
  EXPECT_EQ(api().settings_choices(), (q72::SettingsChoices{q72::FALLBACK_PROFILE_KEY, 1420, false, true}));

  // The rules page's split-tunnel field logs the addition; the scanner's pick does not.
  ASSERT_TRUE(api().add_to_list(q72::UserList::SplitTunnel, "10.9.0.0/24"));
  const auto commands = api().command_logs_snapshot();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front().action_name, "Split Tunnel Eklendi");
  EXPECT_NE(commands.front().command.find("İstisna IP/CIDR: 10.9.0.0/24"), std::string::npos);
  ASSERT_TRUE(api().add_split_tunnel_address("10.9.1.1"));
  EXPECT_EQ(api().command_logs_snapshot().size(), commands.size());
  const Strings split = api().user_lists().split_tunnel;
  ASSERT_GE(split.size(), 2u);
  EXPECT_EQ(Strings(split.end() - 2, split.end()), (Strings{"10.9.0.0/24", "10.9.1.1"}));
  EXPECT_EQ(stored_list(saved_config(), q72::setting::SPLIT_TUNNEL_IPS.name), split);

  // Whoever calls, one entry stays one word: one line of the hosts export,
  // one argument of the helper.
  const q72::UserLists lists = api().user_lists();
  const std::string file = read_file(config_dir() / "config.json");
  struct Refused {
    q72::UserList list;
    std::string entry;
  };
  const Refused refused[] = {
      {q72::UserList::Block, ""},
      {q72::UserList::Block, "ads.example\n0.0.0.0 bank.example"},
      {q72::UserList::Allow, "iki kelime.example"},
      {q72::UserList::Allow, std::string("nul\0.example", 12)},
      {q72::UserList::SplitTunnel, "10.0.0.1\t"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.entry);
    EXPECT_FALSE(api().add_to_list(r.list, r.entry));
    if (r.list == q72::UserList::SplitTunnel) {
      EXPECT_FALSE(api().add_split_tunnel_address(r.entry));
    }
  }
  const q72::UserLists after = api().user_lists();
  EXPECT_EQ(after.allow, lists.allow);
  EXPECT_EQ(after.block, lists.block);
  EXPECT_EQ(after.split_tunnel, lists.split_tunnel);
  EXPECT_EQ(read_file(config_dir() / "config.json"), file);

  engine().record_event("ads.example", true);
  EXPECT_EQ(api().status().blocked_queries, 1);
  api().reset_stats();
  EXPECT_EQ(api().status().blocked_queries, 0);
  EXPECT_TRUE(api().logs_snapshot().empty());
}

}  // namespace
}  // namespace q72test
