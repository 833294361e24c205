#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/helper_dispatch.h"

namespace {

std::optional<int> dispatch(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return q72::dispatch_helper_mode(static_cast<int>(args.size()), argv.data());
}

TEST(HelperDispatch, OnlyTheExactFlagRightAfterTheProgramPath) {
  const std::vector<std::vector<std::string>> normal_starts = {
      {"prog"},
      {"prog", "--minimized", "--q72-root-helper", "mtu"},
      {"prog", "--Q72-ROOT-HELPER", "mtu"},
      {"prog", "--q72-root-helperx", "mtu"},
      {"prog", "--q72-root-helper=mtu"},
  };
  for (const auto& args : normal_starts) EXPECT_FALSE(dispatch(args).has_value()) << ::testing::PrintToString(args);
}

TEST(HelperDispatch, DropsTheFlagAndReturnsTheHelpersCode) {
  // The flag alone leaves no action: the helper's parser refuses with 2.
  EXPECT_EQ(dispatch({"prog", "--q72-root-helper"}), 2);
  // Had the flag not been dropped, the parser would see it and refuse.
  EXPECT_EQ(dispatch({"prog", "--q72-root-helper", "--help"}), 0);
  EXPECT_EQ(dispatch({"prog", "--q72-root-helper", "mtu", "--iface", "bad:name"}), 0);
}

}  // namespace
