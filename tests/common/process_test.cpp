/*
 * Runs real programs through run_process and ChildProcess and checks how their endings are
 * reported, which descriptors reach a child and that a child does not outlive its handle.
 * run_process waits for the end and returns outcome, code and both output streams in one result.
 * spawn returns a handle instead, whose owner closes stdin, waits, or lets destruction end the
 * child. The tests need /proc and the usual shell tools.
 */
#include "common/process.h"
#include "common/text_util.h"

#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/sandbox_env.h"

using namespace q72;
using namespace std::chrono_literals;
using Outcome = RunResult::Outcome;

TEST(RunProcess, OutcomesTable) {
  struct Case {
    std::vector<std::string> argv;
    Outcome outcome;
    int code;
    std::string out, err;
  };
  // Death by a signal still counts as Exited, with the negated signal number as its code, so
  // SIGTERM gives -15. A time limit reports 124; a missing or non-executable file is SpawnFailed
  // with code 1.
  const Case cases[] = {
      {{"sh", "-c", "printf out; printf err >&2; exit 3"}, Outcome::Exited, 3, "out", "err"},
      {{"sh", "-c", "kill -TERM $$"}, Outcome::Exited, -SIGTERM, "", ""},
      {{"sleep", "5"}, Outcome::TimedOut, 124, "", ""},
      {{"q72-no-such-program"}, Outcome::SpawnFailed, 1, "", ""},
      {{"/etc/passwd"}, Outcome::SpawnFailed, 1, "", ""},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    RunResult r = run_process(c.argv, 300ms);
    EXPECT_EQ(r.outcome, c.outcome) << c.argv[0];
    EXPECT_EQ(r.code, c.code) << c.argv[0];
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "the limit bounds the wait";
  }
  EXPECT_NE(run_process({"q72-no-such-program"}, 1s).error.find("No such file or directory"),
            std::string::npos);
}

TEST(RunProcess, ChildInheritsNoDescriptorOfOurs) {
  // A descriptor without close-on-exec, as a careless library would leave one.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  RunResult r = run_process({"ls", "/proc/self/fd"}, 5s);
  ::close(leaky);
  ASSERT_EQ(r.code, 0) << r.err;
  // ls itself opens one descriptor for the listing.
  auto fds = q72::split_whitespace(r.out);
  // If leaky is 3, an inherited copy pushes the listing's own descriptor to 4, so the bound
  // catches the leak by number alone.
  for (const auto& fd : fds) EXPECT_LE(std::stoi(fd), 3) << r.out;
}

TEST(RunProcess, FeedsStdinAndLeavesNoDescriptorBehind) {
  // The count spans three paths: a normal end with stdin fed, a time limit hit and a failed spawn.
  const int before = q72test::open_fd_count();
  const std::string input = "hello\n";
  RunResult r = run_process({"cat"}, 5s, &input);
  EXPECT_EQ(r.out, "hello\n");
  run_process({"sleep", "5"}, 50ms);
  run_process({"q72-no-such-program"}, 50ms);
  EXPECT_EQ(q72test::open_fd_count(), before);
}

TEST(ChildProcess, StdinPipeIsTheLifetime) {
  SpawnOptions o;
  o.pipe_stdin = true;
  std::string err;
  auto c = ChildProcess::spawn({"cat"}, o, &err);
  ASSERT_TRUE(c) << err;
  EXPECT_TRUE(c->running());
  // cat reads until end of file, so closing the pipe is what lets it exit with 0.
  c->close_stdin();
  auto st = c->wait_for(5s);
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, 0);
}

TEST(ChildProcess, HandleKillsAndReapsOnDestruction) {
  pid_t pid;
  {
    auto c = ChildProcess::spawn({"sleep", "30"}, {}, nullptr);
    ASSERT_TRUE(c);
    // Copied out because the handle is gone when kill(pid, 0) asks whether the process still
    // exists.
    pid = c->pid();
  }
  // Reaped: the pid no longer exists (not even as a zombie).
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(FindProgram, PathLookup) {
  EXPECT_FALSE(find_program("sh").empty());
  EXPECT_TRUE(find_program("q72-no-such-program").empty());
  EXPECT_TRUE(find_program("").empty());
}
