#include "engine/core/config_manager.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/constants.h"
#include "engine/filter/default_whitelist.h"
#include "tests/support/sandbox_env.h"

using namespace q72;
namespace fs = std::filesystem;
using q72test::read_file;
using q72test::write_file;

namespace {

fs::path golden(const std::string& name) {
  return q72test::source_dir() / "tests/engine/core/fixtures" / name;
}

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> k;
  for (auto& [key, v] : j.items()) k.push_back(key);
  return k;
}

const std::vector<std::string> FRESH_KEYS = {
    "schema_version", "enabled",      "wireguard_enabled", "killswitch_enabled", "mtu_value",
    "dns_profile",    "use_dnsmasq",  "adult_block",       "block_malware",      "minimize_to_tray",
    "whitelist",      "blacklist",    "split_tunnel_ips",  "trusted_apps",       "total_queries",
    "blocked_queries", "app_blocked_counts", "adult_shield", "family_dns"};

}  // namespace

// Runs first: the sandbox gives a fresh HOME, so nothing has made the folder yet.
TEST(ConfigManager, FreshStartUnderHomeIsByteExact) {
  ASSERT_FALSE(fs::exists(CONFIG_DIR)) << "loading the engine must create nothing";
  ConfigManager cfg;
  ASSERT_TRUE(fs::is_directory(CONFIG_DIR));
  struct stat st {};
  ASSERT_EQ(::stat(CONFIG_DIR.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(CONFIG_FILE), read_file(golden("fresh_config.json")));
  EXPECT_EQ(keys_of(cfg.snapshot()), FRESH_KEYS);
  // Only config.json is left in the folder: no temporary file survives a save.
  int n = 0;
  for (auto& e : fs::directory_iterator(CONFIG_DIR)) n += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(n, 1);
}

struct MigrationCase {
  const char* name;
  const char* file;  // nullptr: no file at all
  std::function<void(const Json&)> check;
};

class Migration : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(Migration, LoadsMergesAndMigrates) {
  const auto& c = GetParam();
  q72test::TempDir dir;
  if (c.file) write_file(dir / "config.json", c.file);
  ConfigManager cfg(dir.path());
  const Json data = cfg.snapshot();
  c.check(data);
  // What is saved is what is held, and a second start changes nothing more.
  EXPECT_EQ(read_file(dir / "config.json"), cfg.serialize());
  ConfigManager again(dir.path());
  EXPECT_EQ(again.serialize(), cfg.serialize());
}

static bool has(const Json& list, const std::string& v) {
  for (auto& e : list)
    if (e == v) return true;
  return false;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Migration,
    ::testing::Values(
        MigrationCase{"no_file", nullptr,
                      [](const Json& d) {
                        EXPECT_EQ(keys_of(d), FRESH_KEYS);
                        EXPECT_EQ(d["schema_version"], 4);
                        EXPECT_EQ(d["dns_profile"], "CLOUDFLARE_FAMILY");
                        EXPECT_EQ(d["adult_shield"], true);
                        EXPECT_EQ(d["family_dns"], true);
                      }},
        MigrationCase{"version3_overrides_choices",
                      R"({"schema_version": 3, "adult_block": false, "dns_profile": "QUAD9_SECURITY"})",
                      [](const Json& d) {
                        EXPECT_EQ(d["schema_version"], 4);
                        EXPECT_EQ(d["adult_block"], true);
                        EXPECT_EQ(d["dns_profile"], "CLOUDFLARE_FAMILY");
                        EXPECT_EQ(d["adult_shield"], true);
                        EXPECT_EQ(d["family_dns"], true);
                      }},
        MigrationCase{"version4_keeps_choices",
                      R"({"schema_version": 4, "adult_block": false, "dns_profile": "QUAD9_SECURITY"})",
                      [](const Json& d) {
                        EXPECT_EQ(d["adult_block"], false);
                        EXPECT_EQ(d["dns_profile"], "QUAD9_SECURITY");
                        EXPECT_FALSE(d.contains("adult_shield"));
                      }},
        MigrationCase{"missing_version_migrates", R"({"adult_block": false})",
                      [](const Json& d) {
                        EXPECT_EQ(d["schema_version"], 4);
                        EXPECT_EQ(d["adult_block"], true);
                      }},
        MigrationCase{"text_and_fraction_versions", R"({"schema_version": "3", "mtu_value": 1380})",
                      [](const Json& d) {
                        EXPECT_EQ(d["schema_version"], 4);
                        EXPECT_EQ(d["mtu_value"], 1380);
                      }},
        MigrationCase{"version7_kept", R"({"schema_version": 7, "adult_block": false})",
                      [](const Json& d) {
                        EXPECT_EQ(d["schema_version"], 7);
                        EXPECT_EQ(d["adult_block"], false);
                        EXPECT_FALSE(d.contains("family_dns"));
                      }},
        MigrationCase{"unknown_key_kept_after_builtins",
                      R"({"zeta": {"a": [1, 2]}, "schema_version": 4, "alpha": "İş"})",
                      [](const Json& d) {
                        auto k = keys_of(d);
                        ASSERT_EQ(k.size(), 19u);
                        EXPECT_EQ(k[17], "zeta");
                        EXPECT_EQ(k[18], "alpha");
                        EXPECT_EQ(d["alpha"], "İş");
                      }},
        MigrationCase{"bad_profile_key_replaced", R"({"schema_version": 4, "dns_profile": "NOPE"})",
                      [](const Json& d) { EXPECT_EQ(d["dns_profile"], "CLOUDFLARE_FAMILY"); }},
        MigrationCase{"truncated_json_gives_defaults", R"({"schema_version": 4, "adult_block": fal)",
                      [](const Json& d) {
                        EXPECT_EQ(keys_of(d), FRESH_KEYS);
                        EXPECT_EQ(d["adult_block"], true);
                      }},
        MigrationCase{"not_an_object_gives_defaults", R"([1, 2, 3])",
                      [](const Json& d) { EXPECT_EQ(keys_of(d), FRESH_KEYS); }},
        MigrationCase{"invalid_utf8_gives_defaults", "{\"schema_version\": 4, \"x\": \"\xff\xfe\"}",
                      [](const Json& d) { EXPECT_FALSE(d.contains("x")); }},
        MigrationCase{"wrong_types_fall_back_per_key",
                      R"({"schema_version": null, "whitelist": "github.com", "mtu_value": "abc",
                          "dns_profile": ["x"], "split_tunnel_ips": 5, "trusted_apps": {"a": 1},
                          "blacklist": ["ads.example", 7, "t.example"], "enabled": false,
                          "app_blocked_counts": {"Firefox": 3, "bad": "x"}})",
                      [](const Json& d) {
                        EXPECT_EQ(d["schema_version"], 4);
                        EXPECT_EQ(d["whitelist"].size(), DEFAULT_WHITELIST_DOMAINS.size());
                        EXPECT_EQ(d["mtu_value"], 1420);
                        EXPECT_EQ(d["dns_profile"], "CLOUDFLARE_FAMILY");
                        EXPECT_EQ(d["split_tunnel_ips"].size(), 5u);
                        EXPECT_EQ(d["trusted_apps"].size(), 4u);
                        EXPECT_EQ(d["blacklist"], Json::parse(R"(["ads.example", "t.example"])"));
                        EXPECT_EQ(d["enabled"], false);  // the rest of the file is kept
                        EXPECT_EQ(d["app_blocked_counts"], Json::parse(R"({"Firefox": 3})"));
                      }},
        MigrationCase{"removed_builtin_comes_back_last",
                      R"({"schema_version": 4, "whitelist": ["mine.example", "localhost", "z.example"],
                          "split_tunnel_ips": ["10.0.0.0/8", "1.2.3.0/24"]})",
                      [](const Json& d) {
                        const Json& w = d["whitelist"];
                        EXPECT_EQ(w[0], "mine.example");
                        EXPECT_EQ(w[1], "localhost");
                        EXPECT_EQ(w[2], "z.example");
                        EXPECT_EQ(w[3], "127.0.0.1");
                        EXPECT_EQ(w.back(), DEFAULT_WHITELIST_DOMAINS.back());
                        EXPECT_EQ(w.size(), 2 + DEFAULT_WHITELIST_DOMAINS.size());
                        const Json& s = d["split_tunnel_ips"];
                        EXPECT_EQ(s, Json::parse(R"(["10.0.0.0/8", "1.2.3.0/24", "127.0.0.0/8",
                          "192.168.0.0/16", "172.16.0.0/12", "160.79.104.0/23"])"));
                        EXPECT_TRUE(has(d["trusted_apps"], "Q72 Remote Agent"));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigManager, TurkishNamesWrittenRawAndEmptyContainersInline) {
  q72test::TempDir dir;
  ConfigManager cfg(dir.path());
  cfg.edit([](Json& d) { d["app_blocked_counts"]["Gölge Tarayıcı"] = 3; });
  cfg.save();
  const std::string text = read_file(dir / "config.json");
  EXPECT_NE(text.find("\"Gölge Tarayıcı\": 3"), std::string::npos);
  EXPECT_NE(text.find("\"blacklist\": [],"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST(ConfigManager, SaveFailsSilentlyWhenFolderGoneAndNextStartRecreates) {
  q72test::TempDir dir;
  const fs::path sub = dir / "cfg";
  {
    ConfigManager cfg(sub);
    fs::remove_all(sub);
    cfg.set("mtu_value", 1300);
    EXPECT_NO_THROW(cfg.save());
    EXPECT_FALSE(fs::exists(sub));
  }
  ConfigManager again(sub);
  EXPECT_TRUE(fs::exists(sub / "config.json"));
}

TEST(ConfigManager, FolderThatCannotBeCreatedFailsConstruction) {
  q72test::TempDir dir;
  write_file(dir / "blocker", "a file in the way");
  EXPECT_THROW(ConfigManager(dir / "blocker" / "cfg"), fs::filesystem_error);
}

TEST(ConfigManager, ConcurrentEditsAndSavesNeverCutTheFile) {
  q72test::TempDir dir;
  ConfigManager cfg(dir.path());
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const std::string text = read_file(dir / "config.json");
      ASSERT_FALSE(Json::parse(text, nullptr, false).is_discarded());
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        cfg.edit([&](Json& d) { d["total_queries"] = d["total_queries"].get<long long>() + 1; });
        if (i % 10 == t) cfg.save();
      }
    });
  for (auto& w : writers) w.join();
  cfg.save();
  stop = true;
  reader.join();
  EXPECT_EQ(Json::parse(read_file(dir / "config.json"))["total_queries"], 600);
}
