/*
 * Exercises the settings store from the file on disk to the typed readers and back. Constructing a
 * ConfigManager creates the folder, loads config.json, fills in defaults, migrates older schemas
 * and writes the result; edits then change the settings in memory and save() replaces the file.
 * The tests compare three views of the same data: the snapshot, the serialized text and the bytes
 * on disk. Files that cannot be used are expected beside the new one under a config.json.bad-
 * name, with a notice. The tests need the sandbox, since some mount file systems or change user.
 */
#include "engine/core/config_manager.h"

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/constants.h"
#include "engine/core/settings_file.h"
#include "engine/core/default_whitelist.h"
#include "engine/core/split_tunnel_defaults.h"
#include "tests/support/sandbox_env.h"

using namespace q72;
namespace fs = std::filesystem;
using q72test::read_file;
using q72test::write_file;

namespace {

// Fixtures are read from the source tree at run time, so the tests need it in place and not just
// the built program.
fs::path golden(const std::string& name) {
  return q72test::source_dir() / "tests/engine/core/fixtures" / name;
}

// Keeps the order in which the object holds its keys, so comparing the result with a list checks
// order as well as content.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> k;
  for (auto& [key, v] : j.items()) k.push_back(key);
  return k;
}

// The first 17 keys are the built-in ones. adult_shield and family_dns come last because the
// migration adds them; a file already at version 4 loads without them.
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

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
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
  // An ASSERT that fails inside check leaves just that lambda; the comparisons below still run.
  c.check(data);
  // What is saved is what is held, and a second start changes nothing more.
  EXPECT_EQ(read_file(dir / "config.json"), cfg.serialize());
  // Starts from the file the first store wrote. A merge that added entries twice or a migration
  // that ran again would make the two texts differ.
  ConfigManager again(dir.path());
  EXPECT_EQ(again.serialize(), cfg.serialize());
}

// An entry that is not text compares unequal instead of throwing, so mixed lists can be searched.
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
                        // Below version 4 the stored choices give way: adult_block goes from false
                        // to true and QUAD9_SECURITY to CLOUDFLARE_FAMILY. The next row has the
                        // same values at version 4, and there they stay.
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
                        // A version written as text does not stop the load, and other usable
                        // values such as the 1380 come through the upgrade.
                        EXPECT_EQ(d["schema_version"], 4);
                        EXPECT_EQ(d["mtu_value"], 1380);
                      }},
        MigrationCase{"version7_kept", R"({"schema_version": 7, "adult_block": false})",
                      [](const Json& d) {
                        // A newer version is neither lowered to 4 nor migrated, so the user's
                        // false survives and no migration key appears.
                        EXPECT_EQ(d["schema_version"], 7);
                        EXPECT_EQ(d["adult_block"], false);
                        EXPECT_FALSE(d.contains("family_dns"));
                      }},
        MigrationCase{"unknown_key_kept_after_builtins",
                      R"({"zeta": {"a": [1, 2]}, "schema_version": 4, "alpha": "İş"})",
                      [](const Json& d) {
                        // The 17 built-in keys take positions 0 to 16 whatever their place in the
                        // file. Unknown keys follow in file order, so zeta is at 17 although it
                        // was written before schema_version.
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
                        // The readable start of a broken file is not used. Version 4 stood there,
                        // yet the migration keys are present, so the load went on as if there were
                        // no file.
                        EXPECT_EQ(keys_of(d), FRESH_KEYS);
                        EXPECT_EQ(d["adult_block"], true);
                      }},
        MigrationCase{"not_an_object_gives_defaults", R"([1, 2, 3])",
                      [](const Json& d) { EXPECT_EQ(keys_of(d), FRESH_KEYS); }},
        MigrationCase{"invalid_utf8_gives_defaults", "{\"schema_version\": 4, \"x\": \"\xff\xfe\"}",
                      [](const Json& d) { EXPECT_FALSE(d.contains("x")); }},
        MigrationCase{"values_kept_as_stored_unless_unusable",
                      R"({"schema_version": null, "whitelist": "github.com", "mtu_value": "abc",
                          "dns_profile": ["x"], "split_tunnel_ips": 5, "trusted_apps": {"a": 1},
                          "blacklist": ["ads.example", 7, "t.example"], "enabled": null,
                          "minimize_to_tray": 0, "total_queries": " 12 ", "blocked_queries": 3.0,
                          "app_blocked_counts": {"Firefox": 3, "bad": "x"}})",
                      [](const Json& d) {
                        EXPECT_EQ(d["schema_version"], 4);
                        // A list key holding something other than a list gets the built-in list,
                        // as no entry can be taken from it.
                        EXPECT_EQ(d["whitelist"].size(), DEFAULT_WHITELIST_DOMAINS.size());
                        EXPECT_EQ(d["mtu_value"], 1420);
                        EXPECT_EQ(d["dns_profile"], "CLOUDFLARE_FAMILY");
                        EXPECT_EQ(d["split_tunnel_ips"].size(), 5u);
                        EXPECT_EQ(d["trusted_apps"].size(), 4u);
                        // What a reader can convert stays exactly as the user wrote it.
                        EXPECT_EQ(d["blacklist"], Json::parse(R"(["ads.example", 7, "t.example"])"));
                        // Null stays in the store because a truth reader can convert it; the
                        // readers' test below shows null read as false.
                        EXPECT_EQ(d["enabled"], nullptr);
                        EXPECT_EQ(d["minimize_to_tray"], 0);
                        EXPECT_EQ(d["total_queries"], " 12 ");
                        EXPECT_EQ(d["blocked_queries"], 3.0);
                        EXPECT_EQ(d["app_blocked_counts"], Json::parse(R"({"Firefox": 3, "bad": "x"})"));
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
                        // The file's three entries include localhost, which is also built in and
                        // must not be doubled. With N built-in names, N - 1 are appended, and 3 +
                        // N - 1 is N + 2.
                        EXPECT_EQ(w.size(), 2 + DEFAULT_WHITELIST_DOMAINS.size());
                        const Json& s = d["split_tunnel_ips"];
                        EXPECT_EQ(s, Json::parse(R"(["10.0.0.0/8", "1.2.3.0/24", "127.0.0.0/8",
                          "192.168.0.0/16", "172.16.0.0/12", "160.79.104.0/23"])"));
                        // A key the file leaves out gets its built-in list too.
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

TEST(ConfigManager, SaveWhenTheFolderIsGoneFailsWithoutThrowingAndNextStartRecreates) {
  q72test::TempDir dir;
  const fs::path sub = dir / "cfg";
  {
    ConfigManager cfg(sub);
    // Takes the folder away from a live store. save() must not bring it back; creating the folder
    // belongs to construction, as the second store shows.
    fs::remove_all(sub);
    cfg.set("mtu_value", 1300);
    EXPECT_NO_THROW(cfg.save());
    EXPECT_FALSE(fs::exists(sub));
  }
  ConfigManager again(sub);
  EXPECT_TRUE(fs::exists(sub / "config.json"));
}

namespace {

// Builds the complete line a listener should get. The tests compare it as a whole, so a change to
// the store's wording has to be made here too.
std::string save_failure_line(const fs::path& file, const std::string& reason) {
  return "[Q72 Ayarlar] Ayarlar kaydedilemedi (" + reason + "): " + file.string() +
         " olduğu gibi bırakıldı; son değişiklikler bir sonraki açılışta geçerli olmayacak.";
}

// The settings folder on a read-only mount of its own, inside the sandbox's
// private mount table; root writes anywhere else.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
    // Two calls are needed: the first bind ignores the read-only flag and just makes the folder a
    // mount of its own, and the remount then makes that mount read-only without touching the file
    // system around it.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      throw std::runtime_error("cannot make " + dir.string() + " read-only");
  }
  // Detaching works even while something still uses the mount, and the writable folder underneath
  // shows again for the saves that follow.
  ~ReadOnlyFolder() { ::umount2(dir_.c_str(), MNT_DETACH); }
  // A copy would unmount the same folder a second time.
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  fs::path dir_;
};

}  // namespace

TEST(ConfigManager, AFailingSaveKeepsTheFileAndIsToldOnceUntilASaveSucceeds) {
  q72test::TempDir dir;
  const fs::path sub = dir / "cfg";
  ConfigManager cfg(sub);
  std::vector<std::string> told;
  cfg.set_save_failure_listener([&](const std::string& line) { told.push_back(line); });
  const fs::path file = sub / "config.json";
  const std::string before = read_file(file);
  {
    ReadOnlyFolder read_only(sub);
    // Three saves fail for the same reason, and the listener should hear of it once, not three
    // times.
    for (int i = 0; i < 3; ++i) {
      cfg.set("mtu_value", 1300 + i);
      cfg.save();
    }
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(told, std::vector<std::string>{save_failure_line(file, "Read-only file system")});

    // A start on the same folder: its own first save fails before anyone
    // listens, and the listener hears of it when it comes.
    ConfigManager second(sub);
    std::vector<std::string> heard;
    // Registering delivers the failure kept from construction at once, so heard is filled without
    // another save.
    second.set_save_failure_listener([&](const std::string& line) { heard.push_back(line); });
    EXPECT_EQ(heard, std::vector<std::string>{save_failure_line(file, "Read-only file system")});
  }
  cfg.save();
  // 1302 is the last value set while saving failed. A failed save loses nothing in memory, and the
  // next good one writes it.
  EXPECT_EQ(Json::parse(read_file(file))["mtu_value"], 1302);
  EXPECT_EQ(told.size(), 1u) << "a save that works says nothing";

  // The good save above ended the first run of failures. These two saves start a new one and add a
  // single line, so the total goes from 1 to 2.
  fs::remove_all(sub);
  cfg.save();
  cfg.save();
  EXPECT_EQ(told.size(), 2u) << "failing again after a good save is told again";
  EXPECT_EQ(told.back(), save_failure_line(file, "No such file or directory"));
}

namespace {

// Two lists of `entries` names each, the way a long list from the window
// looks in the file.
Json settings_with_long_lists(int entries) {
  Json d = ConfigManager::builtin_defaults();
  // Marks the settings as current, so loading them runs no migration over the values.
  d["schema_version"] = ConfigManager::SCHEMA_VERSION;
  for (int i = 0; i < entries; ++i) {
    // Adding 100000 keeps the number six digits wide. Both entries of a round then take 33 and 32
    // bytes in compact JSON with quotes and comma, so 60,000 rounds make about 3.9 million bytes.
    d["blacklist"].push_back("tracker-" + std::to_string(100000 + i) + ".ads.example.net");
    d["whitelist"].push_back("shop-" + std::to_string(100000 + i) + ".store.example.org");
  }
  // With the built-in names in the list the load has none to append, so the loaded whitelist can
  // be compared with this one whole.
  for (const auto& name : DEFAULT_WHITELIST_DOMAINS) d["whitelist"].push_back(name);
  return d;
}

}  // namespace

TEST(ConfigManager, AFileJustUnderTheLimitSurvivesTwoStartsWithEveryEntry) {
  q72test::TempDir dir;
  const Json lists = settings_with_long_lists(60000);
  const std::string compact = lists.dump();
  // These three checks guard the test's premise. Indenting costs five more bytes per list entry,
  // about 600,000 here, which is what pushes the same settings past the limit. If the limit or the
  // names change, they fail before the real checks mislead.
  ASSERT_LT(compact.size(), SETTINGS_FILE_MAX_BYTES);
  ASSERT_GT(compact.size(), SETTINGS_FILE_MAX_BYTES / 10 * 9) << "just under the limit";
  ASSERT_GT(lists.dump(2).size(), SETTINGS_FILE_MAX_BYTES) << "indented it would not fit";
  write_file(dir / "config.json", compact);

  // The first start reads the compact text written above, the second what the first one saved. A
  // save that indented regardless of size would leave the second nothing it could load.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ConfigManager cfg(dir.path());
    // front() is evaluated just when the check fails, that is when there is a notice to show; an
    // empty list does not reach it.
    EXPECT_TRUE(cfg.startup_notices().empty()) << cfg.startup_notices().front();
    EXPECT_EQ(cfg.get("blacklist"), lists["blacklist"]);
    EXPECT_EQ(cfg.get("whitelist"), lists["whitelist"]);
    cfg.set("mtu_value", 1400 + start);
    cfg.save();
    EXPECT_LE(fs::file_size(dir / "config.json"), SETTINGS_FILE_MAX_BYTES);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no copy set aside";
  // Small settings keep their indented form.
  q72test::TempDir small;
  ConfigManager fresh(small.path());
  EXPECT_NE(read_file(small / "config.json").find("\n  \"enabled\": true,"), std::string::npos);
}

TEST(ConfigManager, AnEditPastTheLimitIsNotWrittenAndTheLastFileThatFitsStays) {
  q72test::TempDir dir;
  const Json lists = settings_with_long_lists(60000);
  write_file(dir / "config.json", lists.dump());
  {
    ConfigManager cfg(dir.path());
    // Read after construction, because a start writes the file itself and may change its bytes.
    const std::string fitting = read_file(dir / "config.json");
    std::vector<std::string> told;
    cfg.set_save_failure_listener([&](const std::string& line) { told.push_back(line); });
    cfg.edit([](Json& d) {
      // The new names add about 420,000 bytes in compact form to lists that already fill more than
      // nine tenths of the limit.
      for (int i = 0; i < 15000; ++i) d["blacklist"].push_back("more-" + std::to_string(i) + ".ads.example.net");
    });
    cfg.save();
    cfg.save();
    // The size is judged before the file is replaced, so an edit that is too large costs that edit
    // and not the settings already on disk.
    EXPECT_EQ(read_file(dir / "config.json"), fitting);
    EXPECT_EQ(told, std::vector<std::string>{save_failure_line(
                        dir / "config.json", "dosya " + std::to_string(SETTINGS_FILE_MAX_BYTES) +
                                                 " bayttan büyük olurdu")});
  }
  ConfigManager next(dir.path());
  EXPECT_TRUE(next.startup_notices().empty());
  EXPECT_EQ(next.get("blacklist"), lists["blacklist"]);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no copy set aside";
}

TEST(ConfigManager, FolderThatCannotBeCreatedFailsConstruction) {
  q72test::TempDir dir;
  write_file(dir / "blocker", "a file in the way");
  // A regular file stands where a parent folder is needed. Unlike a failing save, this error
  // leaves the constructor, so no store exists without its folder.
  EXPECT_THROW(ConfigManager(dir / "blocker" / "cfg"), fs::filesystem_error);
}

TEST(ConfigManager, ConcurrentEditsAndSavesNeverCutTheFile) {
  q72test::TempDir dir;
  ConfigManager cfg(dir.path());
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // Reads while saves replace the file. A save that wrote in place would now and then show an
      // empty or cut text, which the parser, told not to throw, returns as discarded.
      const std::string text = read_file(dir / "config.json");
      ASSERT_FALSE(Json::parse(text, nullptr, false).is_discarded());
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Reading and adding happen inside one edit, so they must run under the store's lock. Two
        // separate steps could lose a count, and the sum would fall short of 3 * 200 = 600.
        cfg.edit([&](Json& d) { d["total_queries"] = d["total_queries"].get<long long>() + 1; });
        // Comparing with t staggers the saves: a thread saves in 20 of its 200 rounds, and at
        // different values of i than the others.
        if (i % 10 == t) cfg.save();
      }
    });
  for (auto& w : writers) w.join();
  // The last save in the loops comes at i = 192 at the latest, so the counts added after it still
  // have to be written.
  cfg.save();
  stop = true;
  // The reader is joined after stop is set, since its loop has no other normal end.
  reader.join();
  EXPECT_EQ(Json::parse(read_file(dir / "config.json"))["total_queries"], 600);
}

TEST(ConfigManager, ReadersConvertWhatTheStoreKept) {
  q72test::TempDir dir;
  write_file(dir / "config.json", R"({"schema_version": 4, "minimize_to_tray": 0, "adult_block": "yes",
    "use_dnsmasq": null, "block_malware": [0], "mtu_value": "1400", "total_queries": 3.7, "blocked_queries": true})");
  ConfigManager cfg(dir.path());
  struct Bool {
    q72::TruthSetting key;
    bool want;
  };
  // Truth follows emptiness and zero: 0 and null are false, while "yes" and the list [0] are true,
  // the list because it has an entry. The last row asks for a missing key, and the reader's true
  // beats the key's false.
  for (const Bool& b : {Bool{setting::MINIMIZE_TO_TRAY, false}, Bool{setting::ADULT_BLOCK, true},
                        Bool{setting::USE_DNSMASQ, false}, Bool{setting::BLOCK_MALWARE, true},
                        Bool{{"no_such_key", false}, true}})
    EXPECT_EQ(cfg.get(b.key, true), b.want) << b.key.name;
  EXPECT_EQ(cfg.get(setting::MTU_VALUE, 0), 1400);
  // The fraction is cut off and not rounded, so 3.7 reads as 3; in the next line true counts as 1.
  EXPECT_EQ(cfg.get(setting::TOTAL_QUERIES, 0), 3);
  EXPECT_EQ(cfg.get(setting::BLOCKED_QUERIES, 0), 1);
  // Reads a text key as a number on purpose. A profile name converts to none, so the reader's -1
  // comes back.
  EXPECT_EQ(cfg.get(q72::NumberSetting{setting::DNS_PROFILE.name, 0}, -1), -1);
}

// Each kind of key reads its own way, and a missing key gives the key's
// default unless the reader brings a fallback of its own (the filter reads a
// missing adult_block as off, the settings page as on).
TEST(ConfigManager, TypedKeysReadByKindAndFallBackPerReader) {
  q72test::TempDir dir;
  ConfigManager cfg(dir.path());
  // Marks a key to be erased in the tables below, so this very text cannot be used there as a
  // stored value.
  const Json MISSING = "<missing>";
  auto store = [&](const char* name, const Json& v) {
    // Going through edit() puts the value in after loading. The readers thus meet values, such as
    // a profile of 2, that a load would have replaced.
    cfg.edit([&](Json& d) {
      if (v == MISSING) {
        d.erase(name);
      } else {
        d[name] = v;
      }
    });
  };
  using setting::DNS_PROFILE;
  using setting::SPLIT_TUNNEL_IPS;

  const struct {
    Json stored;
    std::string by_default, by_own;
  } texts[] = {
      {"QUAD9_SECURITY", "QUAD9_SECURITY", "QUAD9_SECURITY"},
      {2, "CLOUDFLARE_FAMILY", "own"},
      {MISSING, "CLOUDFLARE_FAMILY", "own"},
  };
  for (const auto& c : texts) {
    store(DNS_PROFILE.name, c.stored);
    EXPECT_EQ(cfg.get(DNS_PROFILE), c.by_default) << c.stored;
    EXPECT_EQ(cfg.get(DNS_PROFILE, "own"), c.by_own) << c.stored;
  }

  // A wrong type and a missing key differ for lists. Entries that are not text are skipped, a
  // value that is no list reads as empty even if the reader brings a fallback, and a missing key
  // alone uses the fallback.
  const struct {
    Json stored;
    TextList by_default, by_own;
  } lists[] = {
      {Json::array({"10.1.0.0/16", 7, nullptr, "10.2.0.0/16"}), {"10.1.0.0/16", "10.2.0.0/16"},
       {"10.1.0.0/16", "10.2.0.0/16"}},
      {"10.1.0.0/16", {}, {}},  // a value that is no list holds no entry
      {MISSING, DEFAULT_SPLIT_TUNNEL_IPS, {"own"}},
  };
  for (const auto& c : lists) {
    store(SPLIT_TUNNEL_IPS.name, c.stored);
    EXPECT_EQ(cfg.get(SPLIT_TUNNEL_IPS), c.by_default) << c.stored;
    EXPECT_EQ(cfg.get(SPLIT_TUNNEL_IPS, {"own"}), c.by_own) << c.stored;
  }

  store(setting::ADULT_BLOCK.name, MISSING);
  EXPECT_TRUE(cfg.get(setting::ADULT_BLOCK));
  EXPECT_FALSE(cfg.get(setting::ADULT_BLOCK, false));
  store(setting::MTU_VALUE.name, "auto");
  // Text that is no number counts like a missing value: 1420 from the key, or the reader's own
  // 1280.
  EXPECT_EQ(cfg.get(setting::MTU_VALUE), 1420);
  EXPECT_EQ(cfg.get(setting::MTU_VALUE, 1280), 1280);
  store(setting::APP_BLOCKED_COUNTS.name, Json::object({{"Firefox", "3"}}));
  EXPECT_EQ(cfg.get(setting::APP_BLOCKED_COUNTS), Json::object({{"Firefox", "3"}})) << "kept as stored";
  store(setting::APP_BLOCKED_COUNTS.name, MISSING);
  EXPECT_EQ(cfg.get(setting::APP_BLOCKED_COUNTS), Json::object());

  // Writes store the plain JSON value the file has always held.
  cfg.set(SPLIT_TUNNEL_IPS, {"10.3.0.0/16"});
  cfg.set(setting::MTU_VALUE, 1360);
  cfg.set(setting::ADULT_BLOCK, false);
  EXPECT_EQ(cfg.get(SPLIT_TUNNEL_IPS.name), Json::array({"10.3.0.0/16"}));
  // Reading by name returns the raw JSON, and its dump tells the number 1360 from the text "1360",
  // which would show quotes.
  EXPECT_EQ(cfg.get(setting::MTU_VALUE.name).dump(), "1360");
  EXPECT_EQ(cfg.get(setting::ADULT_BLOCK.name), Json(false));
}

namespace {

// Valid as it stands. The tests below break it in different ways or make it unreadable, and then
// look for these lists again.
const std::string USER_FILE =
    R"({"schema_version": 4, "whitelist": ["mine.example"], "blacklist": ["ads.example"], )"
    R"("split_tunnel_ips": ["10.9.0.0/16"]})";

// Matches the start of the name, since the rest differs from copy to copy. The order is that of
// the directory and must not be relied on.
std::vector<fs::path> bad_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("config.json.bad-", 0) == 0) out.push_back(e.path());
  return out;
}

// Keeps the store's own lines, so other output on stderr does not upset the counts.
std::vector<std::string> settings_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[Q72 Ayarlar] ", 0) == 0) out.push_back(line);
  return out;
}

// lstat reports on the entry itself, so a link is not followed to its target.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Depth 2 gives {"a": {"a": 1}}. The text is valid JSON, so nothing but its depth can make it
// unusable.
std::string nested_object(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\": ";
  s += "1";
  return s + std::string(static_cast<size_t>(depth), '}');
}

}  // namespace

TEST(ConfigManager, UnreadableFileIsKeptBesideBeforeTheDefaultsReplaceIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> make;
    // Looks at the entry set aside, because a file, a link, a FIFO and a folder show in different
    // ways that they were kept.
    std::function<void(const fs::path& copy)> check_copy;
  };
  auto regular = [](const std::string& text) {
    // Both lambdas hold the text by value, as they run long after this call has returned.
    return Case{nullptr, [text](const fs::path& f) { write_file(f, text); },
                [text](const fs::path& copy) {
                  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
                  EXPECT_EQ(read_file(copy), text);  // the user's lists are all there
                  EXPECT_EQ(mode_of(copy), 0600u);
                }};
  };
  auto named = [](const char* what, Case c) {
    c.what = what;
    return c;
  };
  auto link_to = [](const std::string& target) {
    return Case{nullptr, [target](const fs::path& f) { fs::create_symlink(target, f); },
                [target](const fs::path& copy) {
                  // The link itself has to be moved aside, not what it leads to: one target does
                  // not exist, and reading /dev/zero has no end.
                  ASSERT_TRUE(fs::is_symlink(copy));
                  EXPECT_EQ(fs::read_symlink(copy), target);
                }};
  };
  const std::vector<Case> cases = {
      named("a closing brace too many", regular(USER_FILE + "}")),
      named("cut short", regular(USER_FILE.substr(0, 70))),
      named("an array", regular("[" + USER_FILE + "]")),
      named("empty", regular("")),
      named("not UTF-8", regular("{\"whitelist\": [\"mine.example\", \"\xff\"]}")),
      named("nested 100,000 deep", regular(nested_object(100000))),
      named("larger than the cap", regular("{\"whitelist\": [\"" + std::string(SETTINGS_FILE_MAX_BYTES, 'a') + "\"]}")),
      named("a dangling link", link_to("/nonexistent/q72-config.json")),
      named("a link to /dev/zero", link_to("/dev/zero")),
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       [](const fs::path& copy) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(copy))); }},
      {"a folder", [](const fs::path& f) { fs::create_directory(f), write_file(f / "inside", "x"); },
       [](const fs::path& copy) { EXPECT_EQ(read_file(copy / "inside"), "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    q72test::TempDir dir;
    c.make(dir / "config.json");
    // Capturing begins before construction because the load, and with it the message, happens
    // inside the constructor.
    testing::internal::CaptureStderr();
    ConfigManager cfg(dir.path());
    const auto lines = settings_lines(testing::internal::GetCapturedStderr());

    const auto copies = bad_copies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    c.check_copy(copies[0]);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("okunamadı"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(copies[0].string()), std::string::npos) << lines[0];
    // The notice kept for the window and the line on stderr must be the same text, so the user
    // sees the copy's path either way.
    EXPECT_EQ(cfg.startup_notices(), lines);

    // The defaults took its place, and the next start keeps them.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "config.json")));
    EXPECT_EQ(keys_of(Json::parse(read_file(dir / "config.json"))), FRESH_KEYS);
    ConfigManager again(dir.path());
    // The second start finds the defaults, a good file. Another copy or notice here would mean
    // that every launch reports the old damage again.
    EXPECT_EQ(bad_copies(dir.path()).size(), 1u);
    EXPECT_TRUE(again.startup_notices().empty());
  }
}

TEST(ConfigManager, ListOfTheWrongKindIsReplacedOnlyWithACopyKept) {
  q72test::TempDir dir;
  // Valid JSON with one list of the wrong type. Replacing that value loses what the user wrote, so
  // the whole original is set aside although the rest is used.
  const std::string text = R"({"schema_version": 4, "whitelist": "mine.example", "blacklist": ["ads.example"]})";
  write_file(dir / "config.json", text);
  ConfigManager cfg(dir.path());
  const auto copies = bad_copies(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), text);
  ASSERT_EQ(cfg.startup_notices().size(), 1u);
  EXPECT_NE(cfg.startup_notices()[0].find("'whitelist'"), std::string::npos) << cfg.startup_notices()[0];
  EXPECT_EQ(cfg.get("whitelist").size(), DEFAULT_WHITELIST_DOMAINS.size());
  EXPECT_EQ(cfg.get("blacklist"), Json::parse(R"(["ads.example"])"));  // the rest stays
}

TEST(ConfigManager, CopiesOfEarlierStartsAreNeverReplaced) {
  q72test::TempDir dir;
  for (int i = 0; i < 3; ++i) {
    // Overwrites the defaults left by the previous round with another broken text. The starts
    // follow closely, so the copies' names must differ even then.
    write_file(dir / "config.json", "{broken " + std::to_string(i));
    ConfigManager cfg(dir.path());
  }
  // A set makes the comparison independent of directory order, and a copy replaced by a later one
  // would leave it short.
  std::set<std::string> kept;
  for (const auto& p : bad_copies(dir.path())) kept.insert(read_file(p));
  EXPECT_EQ(kept, (std::set<std::string>{"{broken 0", "{broken 1", "{broken 2"}));
}

TEST(ConfigManager, FileThatCannotBeOpenedNowIsNeitherMovedNorOverwritten) {
  // Root opens every file, so the store runs as an unprivileged user in a
  // child, in a folder it owns, on a file it may not read.
  constexpr uid_t NOBODY = 65534;
  q72test::TempDir dir;
  // Lets the unprivileged user pass through the outer folder to reach its own.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path cfg_dir = dir / "cfg";
  fs::create_directory(cfg_dir);
  ASSERT_EQ(::chown(cfg_dir.c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chmod(cfg_dir.c_str(), 0700), 0);
  // Written after the chown, so the file belongs to root while the folder belongs to the child's
  // user. The child could rename the file or create one beside it; reading is what it is refused.
  write_file(cfg_dir / "config.json", USER_FILE);
  ASSERT_EQ(::chmod((cfg_dir / "config.json").c_str(), 0600), 0);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The order matters: after setuid the process may no longer change its groups. The exit codes
    // from 10 to 14 tell the parent which step failed, and _exit skips destructors and exit
    // handlers, which would otherwise remove the parent's folder.
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(10);
    try {
      ConfigManager cfg(cfg_dir);
      // persists() turns false when the file exists but could not be opened. The store then works
      // from defaults in memory, and the save below must leave the file alone.
      if (cfg.persists()) ::_exit(11);
      if (cfg.get(setting::BLACKLIST) != std::vector<std::string>{}) ::_exit(12);  // defaults
      const auto notices = cfg.startup_notices();
      if (notices.size() != 1 || notices[0].find("açılamadı (Permission denied)") == std::string::npos) ::_exit(13);
      cfg.set("mtu_value", 1300);
      cfg.save();
      ::_exit(0);
    } catch (...) {
      ::_exit(14);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by a signal leaves no exit status to compare, so it is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent still runs as root and can read what the child could not.
  EXPECT_EQ(read_file(cfg_dir / "config.json"), USER_FILE);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(cfg_dir)) entries += e.path() != cfg_dir / "config.json" ? 1 : 0;
  EXPECT_EQ(entries, 0) << "no copy, no temporary file";
}
