// The one reader of small files: the whole regular file or a reason, never a
// hang on a FIFO and never more than the limit kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/bounded_file_read.h"
#include "tests/support/sandbox_env.h"

namespace fs = std::filesystem;
using q72::bounded_read_failure_text;
using q72::BoundedFileRead;
using q72::read_bounded_file;
using q72test::TempDir;
using q72test::write_file;
using Failure = BoundedFileRead::Failure;

namespace {

// The limit is the largest size accepted, not the first one refused: 100 bytes pass with a limit
// of 100, while 99 gives TooLarge and hands back no data.
TEST(BoundedFileRead, ReadsUpToTheLimitAndRefusesOneByteMore) {
  TempDir dir;
  const fs::path file = dir / "profile.conf";
  write_file(file, std::string(100, 'a'));
  const BoundedFileRead whole = read_bounded_file(file, 100);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole.data, std::string(100, 'a'));

  const BoundedFileRead over = read_bounded_file(file, 99);
  EXPECT_EQ(over.failure, Failure::TooLarge);
  EXPECT_TRUE(over.data.empty());
  EXPECT_EQ(bounded_read_failure_text(over, 99, "-"), "dosya 99 bayttan büyük");

  write_file(file, "");
  // An empty file under a limit of 0 counts as read. Empty data therefore says nothing about
  // success, and a caller has to test the result itself.
  const BoundedFileRead empty = read_bounded_file(file, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.data, "");
}

TEST(BoundedFileRead, RefusesWhatIsNoRegularFileWithoutBlocking) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  // No writer holds the FIFO, so a plain blocking open for reading would wait here for good and
  // hang the run instead of failing a check.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path missing = dir / "missing";
  const fs::path link = dir / "link";
  // The target does not exist, which creating a symlink permits. Opening follows the link and
  // fails with the same ENOENT as the missing path.
  fs::create_symlink(missing, link);

  const struct {
    fs::path path;
    Failure failure;
    std::string text;
  } cases[] = {
      {fifo, Failure::NotRegular, "normal dosya değil"},
      {dir.path(), Failure::Directory, "Is a directory"},
      {missing, Failure::Open, "No such file or directory"},
      {link, Failure::Open, "No such file or directory"},
      {"/dev/null", Failure::NotRegular, "normal dosya değil"},
  };
  for (const auto& c : cases) {
    const BoundedFileRead r = read_bounded_file(c.path, 1024);
    EXPECT_EQ(r.failure, c.failure) << c.path;
    // The caller's wording in the last argument appears for NotRegular; the Directory and Open
    // rows carry the system's error text instead.
    EXPECT_EQ(bounded_read_failure_text(r, 1024, "normal dosya değil"), c.text) << c.path;
  }
  const BoundedFileRead missing_read = read_bounded_file(missing, 1024);
  EXPECT_EQ(missing_read.error_number, ENOENT);
}

TEST(BoundedFileRead, FollowsALinkToARegularFile) {
  TempDir dir;
  write_file(dir / "real", "x = 1\n");
  fs::create_symlink(dir / "real", dir / "link");
  const BoundedFileRead r = read_bounded_file(dir / "link", 64);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.data, "x = 1\n");
}

}  // namespace
