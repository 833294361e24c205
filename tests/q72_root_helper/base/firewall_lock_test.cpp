// The helper's firewall lock on a file of a temporary folder: a second lock
// in the same process is another open file, so it stands for a second run.
#include "q72_root_helper/base/firewall_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/sandbox_env.h"

namespace {

namespace fs = std::filesystem;
using q72::root_helper::FirewallLock;
using namespace std::chrono_literals;

// Takes the lock twice on one path, then tries it on paths it has to refuse, and checks both the
// held state and the Turkish text that explains a refusal. The first lock sits in a unique_ptr so
// that the test can drop it at a chosen moment. Until then a second acquire runs out of time;
// afterwards another one succeeds.
TEST(FirewallLock, ASecondRunWaitsItsTurnOrGivesUpAtItsLimit) {
  q72test::TempDir dir;
  const std::string path = (dir / "helper.lock").string();
  auto first = std::make_unique<FirewallLock>(FirewallLock::acquire(1s, path));
  ASSERT_TRUE(first->held()) << first->error();
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const FirewallLock busy = FirewallLock::acquire(100ms, path);
  EXPECT_FALSE(busy.held());
  EXPECT_EQ(busy.error(), "Başka bir ağ işlemi sürüyor; işlem yapılmadı, lütfen biraz sonra tekrar deneyin.");

  // The lock goes after about 200 ms, well inside the 5 s limit, so acquire has to wait and then
  // succeed. The join also keeps first alive for as long as the thread refers to it.
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    first.reset();
  });
  const FirewallLock next = FirewallLock::acquire(5s, path);
  release.join();
  EXPECT_TRUE(next.held()) << next.error();
}

TEST(FirewallLock, ALinkOrAnythingButAFileOfOurOwnIsNeverUsed) {
  q72test::TempDir dir;
  q72test::write_file(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  q72test::write_file(dir / "theirs", "");
  // Giving a file to another uid takes root's rights, so without them the test ends here.
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"link", "bir sembolik bağlantı"},
      {"fifo", "normal bir dosya değil ya da başka bir kullanıcıya ait"},
      {"theirs", "normal bir dosya değil ya da başka bir kullanıcıya ait"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    const FirewallLock lock = FirewallLock::acquire(100ms, path);
    EXPECT_FALSE(lock.held()) << c.name;
    EXPECT_EQ(lock.error(), "Ağ kilidi (" + path + ") kullanılamıyor: " + c.why);
  }
  // A refused link must leave the file behind it untouched.
  EXPECT_EQ(q72test::read_file(dir / "target"), "keep");
}

}  // namespace
