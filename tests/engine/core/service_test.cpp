/*
 * Checks how the service turns stored settings into its start state and how it writes them back.
 * The fixture tests build a service over a config directory, some seeded with JSON text, and then
 * compare what the running service reports with what config.json holds. Counters are kept in the
 * running service, so the tests that check saved counts call cleanup() before they parse the file.
 * The last test needs no service: it tries the truth and integer conversions for stored values
 * directly.
 */
#include <stdexcept>

#include "engine/core/json_values.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using q72::Json;

class ServiceTest : public ServiceFixture {};

// Runs one start for each row and compares the whole start state. A row with config "" covers the
// fallbacks: running, kill switch off, MTU 1420 and zero counts.
TEST_F(ServiceTest, StartValuesComeFromTheSettingsWithTheirFallbacks) {
  keep_startup_commands = true;
  struct Case {
    const char* what;
    const char* config;  // "" : no file
    bool running, killswitch;
    int mtu;
    long long total, blocked;
    std::map<std::string, long long> apps;
  };
  // Fractions are cut, so 576.9 starts as MTU 576. A bad entry costs only itself: "Kırık": "yedi"
  // is dropped while "Gölge": "7" counts as 7. A list in place of the whole app_blocked_counts
  // object gives an empty map.
  const Case cases[] = {
      {"fresh settings", "", true, false, 1420, 0, 0, {}},
      {"saved values",
       R"({"enabled": false, "killswitch_enabled": true, "wireguard_enabled": true, "mtu_value": 576.9,
           "total_queries": 7, "blocked_queries": 3, "app_blocked_counts": {"Firefox": 2, "Sistem DNS": 1}})",
       false, true, 576, 7, 3, {{"Firefox", 2}, {"Sistem DNS", 1}}},
      {"mtu as a whole number", R"({"mtu_value": 1400})", true, false, 1400, 0, 0, {}},
      // Hand-edited values take the service's own conversions, not defaults.
      {"enabled null", R"({"enabled": null, "killswitch_enabled": 1})", false, true, 1420, 0, 0, {}},
      {"enabled 0, kill switch as text", R"({"enabled": 0, "killswitch_enabled": "yes"})", false, true, 1420, 0, 0,
       {}},
      {"numbers as text and with a fraction",
       R"({"mtu_value": "1400", "total_queries": " 12 ", "blocked_queries": 3.0,
           "app_blocked_counts": {"Firefox": 3.0, "Gölge": "7", "Kırık": "yedi"}})",
       true, false, 1400, 12, 3, {{"Firefox", 3}, {"Gölge", 7}}},
      {"values no conversion can use take their defaults",
       R"({"mtu_value": "abc", "total_queries": null, "blocked_queries": [1], "app_blocked_counts": [2]})", true,
       false, 1420, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each start saves a config.json, so without this a row with no config would load the settings
    // of the row before it. The previous service is already destroyed here, because svc lives for
    // one pass of the loop.
    std::filesystem::remove_all(config_dir());
    auto svc = make_service(q72::Platform::Linux, c.config);
    EXPECT_EQ(owners(*svc).protection().is_running(), c.running);
    EXPECT_EQ(owners(*svc).tunnel().killswitch_active(), c.killswitch);
    EXPECT_FALSE(owners(*svc).tunnel().wireguard_active());  // a tunnel is never restored at start
    EXPECT_EQ(svc->current_mtu(), c.mtu);
    EXPECT_EQ(owners(*svc).stats().total_queries(), c.total);
    EXPECT_EQ(owners(*svc).stats().blocked_queries(), c.blocked);
    EXPECT_EQ(svc->app_blocked_counts_snapshot(), c.apps);
    EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
    EXPECT_FALSE(svc->is_paused());
    EXPECT_TRUE(svc->logs_snapshot().empty());
    // The one command of a start where gsettings exists and NetworkManager
    // lists no profile: the proxy clean-up's logged reset.
    const auto cmds = svc->command_logs_snapshot();
    // Has to be an ASSERT: with an empty log, cmds[0] below would read past the end.
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].action_name, "Proxy Temizleme (Başlangıç)");
    EXPECT_TRUE(std::filesystem::exists(config_dir() / "config.json"));  // loaded, migrated and saved
  }
}

TEST_F(ServiceTest, CleanupSavesTheCountersAndASecondCleanupChangesNothing) {
  auto svc = make_service();
  // Three different names blocked for one program: the per-program map must add them up under
  // "Firefox" as 3, whatever the domain.
  for (int i = 0; i < 3; ++i) {
    advance(2);
    svc->record_event("ads" + std::to_string(i) + ".example", true, "DNS Filtre", "Firefox");
  }
  // The service's per-program map is its own copy until a save writes it.
  EXPECT_EQ(owners(*svc).config().get("app_blocked_counts"), Json::object());

  svc->cleanup();
  // The full text is kept, not parsed values, so even a changed member order or a counter added
  // twice by the second cleanup() would show.
  const std::string once = read_file(config_dir() / "config.json");
  svc->cleanup();
  EXPECT_EQ(read_file(config_dir() / "config.json"), once);

  const auto cfg = nlohmann::json::parse(once);
  EXPECT_EQ(cfg["total_queries"], 3);
  EXPECT_EQ(cfg["blocked_queries"], 3);
  EXPECT_EQ(cfg["app_blocked_counts"], nlohmann::json({{"Firefox", 3}}));
  // Looks for files a save might leave beside config.json, such as a half-finished replacement. A
  // new file that the service is meant to keep here has to be added to the names skipped below.
  for (const auto& e : std::filesystem::directory_iterator(config_dir())) {
    // The tunnel profile template, the filter's hosts export and the command
    // log of the start-up clean-up.
    const auto name = e.path().filename();
    if (name == "q72wg0.conf" || name == "q72-blocklist.hosts" || name == "q72_commands.log") continue;
    EXPECT_EQ(name, "config.json") << "left behind: " << e.path();
  }
}

// The console shows the command log: a failed save is one record there,
// however often the saves go on failing.
TEST_F(ServiceTest, AFailedSettingsSaveIsOneRecordInTheCommandLog) {
  auto svc = make_service();
  // The start itself already logs a command, so the new record is counted from this number and not
  // from zero.
  const std::size_t records = svc->command_logs_snapshot().size();
  const int before = notified();
  // With its directory gone, the save cannot create a file, which gives the "No such file or
  // directory" text expected below.
  std::filesystem::remove_all(config_dir());
  for (int i = 0; i < 3; ++i) {
    // The value differs on each pass (1300, 1301, 1302), so every save has a change to write.
    owners(*svc).config().set("mtu_value", 1300 + i);
    owners(*svc).config().save();
  }
  const auto cmds = svc->command_logs_snapshot();
  ASSERT_EQ(cmds.size(), records + 1);
  // The snapshot lists the newest record first, so index 0 is the failed save and not the start-up
  // command.
  EXPECT_EQ(cmds[0].action_name, "Ayarlar (Kaydet)");
  EXPECT_EQ(cmds[0].command, (config_dir() / "config.json").string());
  EXPECT_EQ(cmds[0].returncode, 1);
  EXPECT_EQ(cmds[0].stderr_text, "[Q72 Ayarlar] Ayarlar kaydedilemedi (No such file or directory): " +
                                     (config_dir() / "config.json").string() +
                                     " olduğu gibi bırakıldı; son değişiklikler bir sonraki açılışta geçerli olmayacak.");
  // Listeners are told once too: three failed saves raise the count by one.
  EXPECT_EQ(notified(), before + 1);
}

// The stored forms must work as numbers when counting goes on: " 12 " becomes 13, 3.0 becomes 4
// and "2" becomes 3. After the clean-up they are plain integers in the file.
TEST_F(ServiceTest, CountsStoredAsTextOrWithAFractionAreCountedOn) {
  auto svc = make_service(q72::Platform::Linux,
                          R"({"total_queries": " 12 ", "blocked_queries": 3.0, "app_blocked_counts": {"Firefox": "2"}})");
  // Kept as the user wrote them until the counters are written again.
  EXPECT_EQ(saved_config()["total_queries"], " 12 ");
  svc->record_event("ads.example", true, "DNS Filtre", "Firefox");
  svc->cleanup();
  const auto cfg = saved_config();
  EXPECT_EQ(cfg["total_queries"], 13);
  EXPECT_EQ(cfg["blocked_queries"], 4);
  EXPECT_EQ(cfg["app_blocked_counts"], nlohmann::json({{"Firefox", 3}}));
}

TEST(JsonValuesTest, TruthAndIntegerValuesOfStoredSettings) {
  struct Truth {
    Json v;
    bool want;
  };
  // Text and containers are judged by whether they are empty, not by content, so "0" and [0] are
  // true. Numbers are false only at zero.
  const Truth truths[] = {
      {Json(), false},        {false, false},          {0, false},           {0.0, false},
      {"", false},            {Json::array(), false},  {Json::object(), false}, {true, true},
      {"0", true},            {Json::array({0}), true}, {-1, true},           {0.5, true},
  };
  for (const auto& t : truths) EXPECT_EQ(q72::json_truth(t.v), t.want) << t.v.dump();

  struct Int {
    Json v;
    long long want;
  };
  // Fractions are cut toward zero, so -2.7 gives -2 and not -3. Text may carry blanks around it
  // and one sign.
  const Int ints[] = {
      {42, 42}, {true, 1}, {false, 0}, {576.9, 576}, {-2.7, -2}, {" 1400 ", 1400}, {"+12", 12}, {"-5", -5},
  };
  for (const auto& i : ints) EXPECT_EQ(q72::json_int(i.v), i.want) << i.v.dump();

  // These give no value at all, so a caller can tell them from a stored 0. Text is stricter than a
  // number: "12.5" is refused, though a numeric 576.9 is cut. 1e300 does not fit a long long.
  const Json bad[] = {Json(), "abc", "12.5", "", "+-5", "1 2", Json::array({1}), Json::object(), 1e300};
  for (const auto& b : bad) EXPECT_EQ(q72::json_int(b), std::nullopt) << b.dump();
}

}  // namespace
}  // namespace q72test
