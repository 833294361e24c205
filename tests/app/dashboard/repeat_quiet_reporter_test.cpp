// The refresh, the tick and the reset run every second: a failure that keeps
// coming back is written once, not once a second, and nothing escapes.
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/widgets/slot_guard.h"

TEST(RepeatQuietReporter, ReportsAFailureOnceUntilARunSucceedsOrAnotherFailureComes) {
  q72::RepeatQuietReporter r;
  const auto fail = [](const char* why) { return [why] { throw std::runtime_error(why); }; };
  const struct {
    const char* what;  // nullptr: a run that succeeds
    bool ok;
    int reported;
  } steps[] = {
      {"disk", false, 1}, {"disk", false, 1}, {"disk", false, 1}, {"lock", false, 2},
      {nullptr, true, 2}, {"lock", false, 3}, {"lock", false, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what ? s.what : "ok");
    const bool ok = s.what ? r.run("refresh", fail(s.what)) : r.run("refresh", [] {});
    EXPECT_EQ(ok, s.ok);
    EXPECT_EQ(r.reported(), s.reported);
  }
  EXPECT_FALSE(r.run("refresh", [] { throw 42; }));  // not even a std::exception gets out
  EXPECT_EQ(r.reported(), 4);
}
