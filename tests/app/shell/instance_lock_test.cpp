// The instance lock on its own, in a temporary settings folder: a second
// lock in the same process is another open file, so it stands for a second
// copy of the program.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/instance_lock.h"
#include "common/process.h"
#include "common/unique_fd.h"
#include "tests/support/sandbox_env.h"

namespace q72 {
// So that a failed comparison names the outcome.
void PrintTo(InstanceLock::Outcome o, std::ostream* os) {
  static const char* const names[] = {"Acquired", "HeldElsewhere", "Unavailable"};
  *os << names[static_cast<int>(o)];
}
}  // namespace q72

namespace {

namespace fs = std::filesystem;
using q72::InstanceLock;
using Outcome = InstanceLock::Outcome;

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

TEST(InstanceLock, AnythingButAFileAtTheNameIsReplacedAndItsTargetLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock, const fs::path& elsewhere)> plant;
  } cases[] = {
      {"nothing yet", [](const fs::path&, const fs::path&) {}},
      {"a link to a file", [](const fs::path& lock, const fs::path& elsewhere) {
         q72test::write_file(elsewhere, "keep");
         fs::create_symlink(elsewhere, lock);
       }},
      {"a link to nothing", [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere, lock); }},
      {"a link to a device", [](const fs::path& lock, const fs::path&) { fs::create_symlink("/dev/zero", lock); }},
      {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"an empty folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
      {"a file of the wrong mode", [](const fs::path& lock, const fs::path&) {
         q72test::write_file(lock, "");
         fs::permissions(lock, fs::perms::all);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    q72test::TempDir home;
    const fs::path dir = home / "settings";
    fs::create_directory(dir);
    const fs::path lock_file = dir / q72::INSTANCE_LOCK_FILE;
    const fs::path elsewhere = home / "elsewhere";
    c.plant(lock_file, elsewhere);

    InstanceLock first = InstanceLock::acquire(dir);
    ASSERT_EQ(first.outcome(), Outcome::Acquired) << first.error_code().message();
    EXPECT_EQ(fs::symlink_status(lock_file).type(), fs::file_type::regular);
    EXPECT_EQ(mode_of(lock_file), fs::perms::owner_read | fs::perms::owner_write);
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(q72test::read_file(elsewhere), "keep");
    }
    EXPECT_EQ(InstanceLock::acquire(dir).outcome(), Outcome::HeldElsewhere);
  }
}

TEST(InstanceLock, SomethingPutInPlaceOfTheRunningCopysFileDoesNotLetASecondIn) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock)> plant;
    fs::file_type type;
  } cases[] = {
      {"a link", [](const fs::path& lock) { fs::create_symlink("/dev/null", lock); }, fs::file_type::symlink},
      {"a file others can read, as a backup restores it",
       [](const fs::path& lock) {
         q72test::write_file(lock, "");
         fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
       },
       fs::file_type::regular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    q72test::TempDir home;
    InstanceLock first = InstanceLock::acquire(home.path());
    ASSERT_EQ(first.outcome(), Outcome::Acquired);
    const fs::path lock_file = home / q72::INSTANCE_LOCK_FILE;
    fs::remove(lock_file);
    c.plant(lock_file);
    EXPECT_EQ(InstanceLock::acquire(home.path()).outcome(), Outcome::HeldElsewhere);
    EXPECT_EQ(fs::symlink_status(lock_file).type(), c.type) << "the running copy's name is left alone";
  }
}

using namespace std::chrono_literals;

// Whether another open file holds a lock on `path` now: a lock of our own
// that cannot be had, taken on a new open file and let go at once.
bool held_by_another(const fs::path& path) {
  const q72::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

// Another user's program that opens each of `paths` read-only and holds a
// shared flock on it until its standard input closes (util-linux's flock,
// one inside the other, each running the next in its own place, then cat).
q72::ChildProcess hold_as_nobody(const std::vector<fs::path>& paths) {
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const fs::path& p : paths) argv.insert(argv.end(), {"flock", "--no-fork", "--shared", p.string()});
  argv.push_back("cat");
  q72::SpawnOptions options;
  options.pipe_stdin = true;
  options.capture_stdout = false;
  std::string error;
  auto holder = q72::ChildProcess::spawn(argv, options, &error);
  if (!holder) throw std::runtime_error("cannot start the holder: " + error);
  return std::move(*holder);
}

// Another user holds a read-only lock on a lock file that was readable by
// others (restored from a backup, in a folder others may enter), and on the
// folder too: neither keeps the start out. The file is replaced by a new one
// of the user's own, which a second start then finds held.
TEST(InstanceLock, ALockFileOthersCouldEverOpenIsReplacedWhateverTheyHold) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's holder needs root to start";
  const auto readable_by_all = [](const fs::path& lock) {
    q72test::write_file(lock, "");
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock)> plant;
    bool folder_held_too;
  } cases[] = {
      {"a file others can read, held by another user", readable_by_all, false},
      {"the same, and its folder held by that user as well", readable_by_all, true},
      {"another user's own file, held by them", [](const fs::path& lock) {
         q72test::write_file(lock, "");
         fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
         ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
       }, false},
  };
  const fs::perms open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    q72test::TempDir home;
    fs::permissions(home.path(), open_folder);
    const fs::path dir = home / "settings";
    fs::create_directory(dir);
    fs::permissions(dir, open_folder);
    const fs::path lock_file = dir / q72::INSTANCE_LOCK_FILE;
    c.plant(lock_file);
    const ino_t planted = fs::status(lock_file).type() == fs::file_type::regular ? [&] {
      struct stat st {};
      ::stat(lock_file.c_str(), &st);
      return st.st_ino;
    }() : 0;

    std::vector<fs::path> held = {lock_file};
    if (c.folder_held_too) held.push_back(dir);
    q72::ChildProcess holder = hold_as_nobody(held);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (const fs::path& p : held) {
      while (!held_by_another(p) && holder.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(held_by_another(p)) << p << " never held; the holder " << (holder.running() ? "runs" : "ended");
    }

    InstanceLock first = InstanceLock::acquire(dir);
    ASSERT_EQ(first.outcome(), Outcome::Acquired) << first.error_code().message();
    struct stat st {};
    ASSERT_EQ(::lstat(lock_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_ino, planted) << "a new file, not the one the holder has open";
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(InstanceLock::acquire(dir).outcome(), Outcome::HeldElsewhere);
    EXPECT_TRUE(holder.running()) << "nothing of the holder's was taken from it";
    holder.close_stdin();
    EXPECT_TRUE(holder.wait_for(30s).has_value());
  }
}

TEST(InstanceLock, ANameThatCannotBeMendedOrAFolderThatCannotBeMadeSaysWhy) {
  q72test::TempDir home;
  const fs::path lock_file = home / q72::INSTANCE_LOCK_FILE;
  fs::create_directories(lock_file / "inside");
  const InstanceLock full_folder = InstanceLock::acquire(home.path());
  EXPECT_EQ(full_folder.outcome(), Outcome::Unavailable);
  EXPECT_EQ(full_folder.path(), lock_file);
  EXPECT_EQ(full_folder.error_code(), std::errc::directory_not_empty);

  q72test::write_file(home / "file", "");
  const InstanceLock no_folder = InstanceLock::acquire(home / "file" / "settings");
  EXPECT_EQ(no_folder.outcome(), Outcome::Unavailable);
  EXPECT_EQ(no_folder.path(), home / "file" / "settings");
  EXPECT_EQ(no_folder.error_code(), std::errc::not_a_directory);
}

}  // namespace
