// The instance lock on its own, in a temporary settings folder: a second
// lock in the same process is another open file, so it stands for a second
// copy of the program.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/shell/instance_lock.h"
#include "tests/support/sandbox_env.h"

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

TEST(InstanceLock, ALinkPutInPlaceOfTheRunningCopysFileDoesNotLetASecondIn) {
  q72test::TempDir home;
  InstanceLock first = InstanceLock::acquire(home.path());
  ASSERT_EQ(first.outcome(), Outcome::Acquired);
  const fs::path lock_file = home / q72::INSTANCE_LOCK_FILE;
  fs::remove(lock_file);
  fs::create_symlink("/dev/null", lock_file);
  EXPECT_EQ(InstanceLock::acquire(home.path()).outcome(), Outcome::HeldElsewhere);
  EXPECT_EQ(fs::symlink_status(lock_file).type(), fs::file_type::symlink) << "the running copy's name is left alone";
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
