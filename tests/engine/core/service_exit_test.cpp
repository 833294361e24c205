// The service registers its clean-up for the process exit. A child run of this
// same test program, with a fresh HOME, builds a service the way the program
// does (default settings folder), records queries and leaves main() without
// destroying it.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/process.h"
#include "engine/service/service.h"
#include "tests/support/sandbox_env.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;

constexpr const char* CHILD_ENV = "Q72_SERVICE_EXIT_CHILD";

TEST(ServiceExitChild, BuildRecordAndLeave) {
  const char* mode = std::getenv(CHILD_ENV);
  if (mode == nullptr) GTEST_SKIP() << "only run as the child of ServiceExit";
  // Never destroyed: only the exit hook cleans it up.
  static auto* svc = new q72::Q72AdBlockService();
  for (int i = 0; i < 13; ++i) svc->record_event("q" + std::to_string(i) + ".example", i % 3 == 0, "DNS", "Firefox");
  if (std::string(mode) == "explicit") {
    svc->cleanup();
    fs::copy_file(q72::CONFIG_FILE, q72::CONFIG_DIR.parent_path() / "after-first-cleanup.json",
                  fs::copy_options::overwrite_existing);
  }
  if (std::string(mode) == "explicit-then-edit") {
    svc->flush_background_saves();  // the every-tenth-query save is not the one under test
    svc->cleanup();
    write_file(q72::CONFIG_FILE, "{\"written_after_cleanup\": true}");
  }
}

TEST(ServiceExit, CleanupAtExitLeavesOneConfigFileWithTheCounters) {
  for (const std::string mode : {"explicit", "exit-only"}) {
    SCOPED_TRACE(mode);
    TempDir home;
    const fs::path config_dir = home.path() / ".config" / "q72-vpn-adblocker";
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv(CHILD_ENV, mode.c_str(), 1);
    // The start-up clean-ups call the desktop's tools: the child gets the
    // stand-ins, never this machine's own.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (fakebin_dir().string() + ":" + old_path).c_str(), 1);
    const auto r = q72::run_process({"/proc/self/exe", "--gtest_filter=ServiceExitChild.*"}, std::chrono::seconds(60));
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv(CHILD_ENV);
    ::setenv("HOME", old_home.c_str(), 1);
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config_dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The settings, the tunnel profile template, the filter's hosts export and
    // the command log of the start-up proxy clean-up, and no temporary file.
    EXPECT_EQ(names,
              (std::vector<std::string>{"config.json", "q72-blocklist.hosts", "q72_commands.log", "q72wg0.conf"}));

    const std::string text = read_file(config_dir / "config.json");
    if (mode == "explicit") {
      EXPECT_EQ(text, read_file(home.path() / ".config" / "after-first-cleanup.json"));
    }
    const auto cfg = nlohmann::json::parse(text);
    EXPECT_EQ(cfg["total_queries"], 13);
    EXPECT_EQ(cfg["blocked_queries"], 5);
    EXPECT_EQ(cfg["app_blocked_counts"], nlohmann::json({{"Firefox", 5}}));
  }
}

TEST(ServiceExit, CleanupThatAlreadyRanIsNotRepeatedAtExit) {
  TempDir home;
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv(CHILD_ENV, "explicit-then-edit", 1);
  const auto r = q72::run_process({"/proc/self/exe", "--gtest_filter=ServiceExitChild.*"}, std::chrono::seconds(60));
  ::unsetenv(CHILD_ENV);
  ::setenv("HOME", old_home.c_str(), 1);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(home.path() / ".config" / "q72-vpn-adblocker" / "config.json"),
            "{\"written_after_cleanup\": true}");
}

}  // namespace
}  // namespace q72test
