/*
 * Runs small real programs through the service and checks what is kept of each: the returned
 * record, the in-memory log, the log file and one change notification. A run ends in a record
 * whether the program exits, is killed, times out or cannot be started, and the return code tells
 * which. The formatter is also tested alone with fixed values. Remaining tests cover the memory
 * log's limit, descriptors passed to the child, a log file that cannot be written, and when pkexec
 * is put in front.
 */
#include "engine/sysnet/command_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "common/text_util.h"
#include "tests/support/service_fixture.h"

namespace q72test {
namespace {

// Splits at LF and keeps empty lines in between, but a final newline adds no empty last line:
// "a\n\nb\n" gives "a", "", "b". Line counts below can therefore be compared with record counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then passes the size and
    // the loop ends.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class CommandRunnerTest : public ServiceFixture {
 protected:
  // Log lines carry local time. Fixing the zone to UTC makes START print as 22:13:20 on any
  // machine, and tzset makes the C library take up the change.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(CommandRunnerTest, OutcomesBecomeRecordsAndLogFileLines) {
  struct Case {
    const char* what;
    std::vector<std::string> cmd;
    int timeout;
    int rc;
    std::string out, err;  // err ending in "*": a prefix
    std::vector<std::string> more_lines;  // file lines after the header; "*" ends a prefix
  };
  // Return codes: the program's own status, the negated signal number (SIGTERM gives -15), 124 for
  // the time limit and 1 when the program cannot be started. A byte that is no valid UTF-8, such
  // as 0xFF, becomes the replacement character. In the file, only the first line of an output
  // carries the STDOUT or STDERR label.
  const std::vector<Case> cases = {
      {"exit status and both outputs trimmed, CR turned into LF",
       {"sh", "-c", "printf '  hi\\r\\nthere\\r  '; printf 'warn\\n' >&2; exit 3"}, 20, 3, "hi\nthere", "warn",
       {"  STDOUT: hi", "there", "  STDERR: warn"}},
      {"no output", {"true"}, 20, 0, "", "", {}},
      {"white space only counts as empty", {"printf", "  \\n\\t "}, 20, 0, "", "", {}},
      {"ended by a signal", {"sh", "-c", "kill -TERM $$"}, 20, -15, "", "", {}},
      {"output that is not UTF-8", {"printf", "\\377ok"}, 20, 0, "\xEF\xBF\xBDok", "", {"  STDOUT: \xEF\xBF\xBDok"}},
      {"time limit", {"sh", "-c", "echo early; exec sleep 5"}, 1, 124, "",
       "Zaman aşımı (1 sn): sh -c echo early; exec sleep 5",
       {"  STDERR: Zaman aşımı (1 sn): sh -c echo early; exec sleep 5"}},
      {"missing program", {"q72-no-such-program", "x"}, 20, 1, "", "İstisna (Exception): *",
       {"  STDERR: İstisna (Exception): *"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = make_service();
    // Brackets and a dollar sign in the label imitate the log line's own separators, to show that
    // the line can still be told apart.
    const std::string label = std::string("Test ] $ ") + c.what;
    const int before = notified();
    std::error_code ec;
    // The log may already hold start-up records, so the position before the run marks where this
    // one begins. If there is no file yet, ec is set and reading starts at 0 instead.
    const auto offset = std::filesystem::file_size(svc->command_log_file(), ec);
    const auto rec = svc->run_logged_command(label, c.cmd, false, c.timeout);

    EXPECT_EQ(notified() - before, 1);
    EXPECT_EQ(rec.action_name, label);
    EXPECT_EQ(rec.command, q72::join(c.cmd, " "));
    EXPECT_EQ(rec.returncode, c.rc);
    EXPECT_EQ(rec.stdout_text, c.out);
    if (!c.err.empty() && c.err.back() == '*') {
      EXPECT_EQ(rec.stderr_text.rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << rec.stderr_text;
      EXPECT_NE(rec.stderr_text.find('\n'), std::string::npos) << "the failure text carries a trace";
    } else {
      EXPECT_EQ(rec.stderr_text, c.err);
    }
    EXPECT_DOUBLE_EQ(rec.timestamp, START);
    // The duration is kept to one decimal, as 35.2 rather than 35.24. The file prints one decimal
    // too, which is why its text can be compared with the record as an equal number further down.
    EXPECT_DOUBLE_EQ(rec.duration_ms, std::round(rec.duration_ms * 10) / 10);
    if (c.rc == 124) {
      EXPECT_GE(rec.duration_ms, 1000.0);
    }
    ASSERT_FALSE(svc->command_logs_snapshot().empty());
    EXPECT_EQ(svc->command_logs_snapshot().front().stderr_text, rec.stderr_text);

    const auto lines = lines_of(read_file(svc->command_log_file()).substr(ec ? 0 : offset));
    // A lower bound, because the trace of a missing program adds lines beyond those listed. Cases
    // without output are held to exactly one line below.
    ASSERT_GE(lines.size(), 1 + c.more_lines.size());
    const std::regex header("\\[22:13:20\\] \\[(.*)\\] \\(rc=(-?\\d+), (\\d+\\.\\d)ms\\) \\$ (.*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, header)) << lines[0];
    EXPECT_EQ(m[1], label);
    EXPECT_EQ(m[2], std::to_string(c.rc));
    EXPECT_DOUBLE_EQ(std::stod(m[3]), rec.duration_ms);
    EXPECT_EQ(m[4], rec.command);
    if (c.more_lines.empty()) {
      EXPECT_EQ(lines.size(), 1u);
    }
    for (size_t i = 0; i < c.more_lines.size(); ++i) {
      const std::string& want = c.more_lines[i];
      if (want.back() == '*') {
        EXPECT_EQ(lines[1 + i].rfind(want.substr(0, want.size() - 1), 0), 0u) << lines[1 + i];
      } else {
        EXPECT_EQ(lines[1 + i], want);
      }
    }
  }
}

// Return code and outputs are left at their defaults first, which print as rc=0 and no output
// lines.
TEST_F(CommandRunnerTest, ExampleRecordIsOneExactLine) {
  q72::CommandExecLog rec;
  rec.timestamp = START;
  rec.action_name = "Proxy Temizleme (Başlangıç)";
  rec.command = "gsettings set org.gnome.system.proxy mode none";
  rec.duration_ms = 35.2;
  EXPECT_EQ(q72::format_command_log_record(rec, "\n"),
            "[22:13:20] [Proxy Temizleme (Başlangıç)] (rc=0, 35.2ms) $ gsettings set org.gnome.system.proxy mode none\n");
  rec.returncode = -9;
  rec.duration_ms = 1500;
  rec.stdout_text = "a\nb";
  rec.stderr_text = "c";
  // The chosen line end also replaces the LF inside an output, so "a\nb" is written as a, CR LF,
  // b. A whole number still gets its decimal: 1500 prints as 1500.0.
  EXPECT_EQ(q72::format_command_log_record(rec, "\r\n"),
            "[22:13:20] [Proxy Temizleme (Başlangıç)] (rc=-9, 1500.0ms) $ gsettings set org.gnome.system.proxy "
            "mode none\r\n  STDOUT: a\r\nb\r\n  STDERR: c\r\n");
}

TEST_F(CommandRunnerTest, MemoryLogKeepsTheNewest250WhileTheFileKeepsEverything) {
  auto svc = make_service();
  std::filesystem::remove(svc->command_log_file());  // without the start-up clean-up's record
  // Runs n0 to n254. With 250 places, the five oldest, n0 to n4, drop out, and the newest stands
  // at the front.
  for (int i = 0; i < 255; ++i) svc->run_logged_command("n" + std::to_string(i), {"true"});
  const auto logs = svc->command_logs_snapshot();
  ASSERT_EQ(logs.size(), 250u);
  EXPECT_EQ(logs.front().action_name, "n254");
  EXPECT_EQ(logs.back().action_name, "n5");
  EXPECT_EQ(lines_of(read_file(svc->command_log_file())).size(), 255u);
}

TEST_F(CommandRunnerTest, ChildInheritsNoDescriptorOfOurs) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately not close-on-exec
  // Copies at high numbers show that the child is cleared of descriptors well above its standard
  // streams, not just of the next few. A descriptor made by dup2 is inheritable.
  ASSERT_EQ(::dup2(fds[0], 100), 100);
  ASSERT_EQ(::dup2(fds[1], 101), 101);
  const int log_fd = ::open("/dev/null", O_RDONLY);  // also inheritable
  auto svc = make_service();
  const auto rec = svc->run_logged_command("fd", {"ls", "/proc/self/fd"});
  // Closed before the first check on the result, since a failed ASSERT leaves the test at once and
  // would keep them open.
  for (int fd : {fds[0], fds[1], 100, 101, log_fd}) ::close(fd);
  ASSERT_EQ(rec.returncode, 0) << rec.stderr_text;
  // ls sees its three streams and the descriptor of the folder it lists.
  EXPECT_EQ(q72::split_whitespace(rec.stdout_text), (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(CommandRunnerTest, AnUnwritableLogFileStillRecordsAndNotifies) {
  auto svc = make_service();
  std::filesystem::remove(svc->command_log_file());
  // A folder blocks opening the file for writing even for root, whom permission bits would not
  // stop.
  std::filesystem::create_directories(svc->command_log_file());  // a folder where the file should be
  const int before = notified();
  const auto rec = svc->run_logged_command("Kayıt", {"echo", "merhaba"});
  EXPECT_EQ(rec.returncode, 0);
  EXPECT_EQ(rec.stdout_text, "merhaba");
  EXPECT_EQ(svc->command_logs_snapshot().front().action_name, "Kayıt");
  EXPECT_EQ(notified() - before, 1);
}

TEST_F(CommandRunnerTest, PkexecGoesInFrontOnlyForAnUnprivilegedEngine) {
  const std::vector<std::string> cmd = {"ip", "link"};
  // The two flags are whether the command needs root and whether the engine already has it; pkexec
  // is added only for true and false.
  EXPECT_EQ(q72::command_list_for(cmd, true, false), (std::vector<std::string>{"pkexec", "ip", "link"}));
  EXPECT_EQ(q72::command_list_for(cmd, true, true), cmd);
  EXPECT_EQ(q72::command_list_for(cmd, false, false), cmd);
  // Windows counts as root whatever the user id.
  auto svc = make_service(q72::Platform::Windows);
  // Asks for root, yet the recorded command has no pkexec in front.
  EXPECT_EQ(svc->run_logged_command("x", {"true"}, true).command, "true");
}

TEST(RootHelperCmdTest, IsTheResolvedExecutableInHelperMode) {
  // The link /proc/self/exe is resolved to a real path, because a helper started from another
  // process would find itself behind that link.
  EXPECT_EQ(q72::ROOT_HELPER_CMD,
            (std::vector<std::string>{std::filesystem::canonical("/proc/self/exe").string(), "--q72-root-helper"}));
}

}  // namespace
}  // namespace q72test
