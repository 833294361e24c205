// Runs dns_guard_unprivileged_child as the unprivileged user nobody, the way
// the engine runs on a desktop, with a real root guard it may not signal.
// The way up to root is a set-user-id copy of setpriv on a tmpfs that only
// this sandbox's mount namespace can see, open to nobody's group alone.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/process.h"
#include "tests/support/sandbox_env.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// A tmpfs over a fresh folder for as long as the test runs.
class PrivateMount {
 public:
  explicit PrivateMount(const fs::path& dir) : dir_(dir) {
    mounted_ = ::mount("q72-guard-test", dir.c_str(), "tmpfs", 0, "mode=0755") == 0;
  }
  ~PrivateMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

TEST(DnsGuardUnprivileged, TheChecksOfAnEngineThatIsNotRootPass) {
  ASSERT_EQ(::geteuid(), 0u) << "the sandbox runs as root";
  TempDir suid_dir;
  PrivateMount mount(suid_dir.path());
  ASSERT_TRUE(mount.mounted());
  const fs::path rootrun = suid_dir / "rootrun";
  fs::copy_file("/usr/bin/setpriv", rootrun);
  ASSERT_EQ(::chown(rootrun.c_str(), 0, NOGROUP), 0);
  ASSERT_EQ(::chmod(rootrun.c_str(), 04750), 0);

  TempDir home;
  ASSERT_EQ(::chown(home.path().c_str(), NOBODY, NOGROUP), 0);
  const fs::path pids = home / "guard-pids";

  const char* test_dir = std::getenv("Q72_TEST_DIR");
  ASSERT_NE(test_dir, nullptr);
  const fs::path child = fs::path(test_dir) / "dns_guard_unprivileged_child";
  ASSERT_TRUE(fs::exists(child));

  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("Q72_GUARD_UNPRIVILEGED_CHILD", "1", 1);
  ::setenv("Q72_GUARD_ROOTRUN", rootrun.c_str(), 1);
  ::setenv("Q72_GUARD_CHILD_PIDS", pids.c_str(), 1);
  const auto r = q72::run_process({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", child.string()},
                                  std::chrono::seconds(120));

  // What a refused kill left running is ours to end.
  std::ifstream in(pids);
  for (long pid; in >> pid;) ::kill(static_cast<pid_t>(pid), SIGKILL);

  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << "the child must really run its checks\n" << r.out;
}

}  // namespace
}  // namespace q72test
