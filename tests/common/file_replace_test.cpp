// Replacing a file whole: the new content or the old one, never a mix, and
// nothing left beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_replace.h"
#include "tests/support/sandbox_env.h"

namespace fs = std::filesystem;
using q72test::read_file;
using q72test::TempDir;
using q72test::write_file;

namespace {

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReplaceFileContents, NewContentOrTheOldOneAndNothingBeside) {
  TempDir dir;
  const fs::path file = dir / "list.txt";
  write_file(file, std::string(10000, 'x'));
  std::string error;
  ASSERT_TRUE(q72::replace_file_contents(file, "short", 0640, &error)) << error;
  EXPECT_EQ(read_file(file), "short");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"list.txt"});

  // A target that cannot be replaced (a folder) stays as it is.
  fs::create_directory(dir / "taken");
  write_file(dir / "taken" / "inside", "kept");
  EXPECT_FALSE(q72::replace_file_contents(dir / "taken", "new", 0644, &error));
  EXPECT_EQ(error, "Is a directory");
  EXPECT_EQ(read_file(dir / "taken" / "inside"), "kept");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"list.txt", "taken"}));

  EXPECT_FALSE(q72::replace_file_contents(dir / "missing" / "x", "new", 0644, &error));
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
