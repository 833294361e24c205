/*
 * Runs real shell commands through run_cmd and checks the exit code and both texts, then fills
 * result objects by hand and compares the exact line that serialize_result_line makes of them. The
 * two halves meet in the log entries, which logs_to_json turns into the array stored under "logs".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "q72_root_helper/base/root_result.h"
#include "q72_root_helper/base/run_cmd.h"

using namespace q72::root_helper;

namespace {

TEST(RunCmd, TurnsEveryOutcomeIntoCodeAndTexts) {
  struct Case {
    std::vector<std::string> cmd;
    int rc;
    std::string out, err;
  };
  // Death by a signal gives its negative number, so SIGTERM (15) reads -15. Both texts are
  // trimmed, and "\r\n" and a lone "\r" become "\n". The byte \377 is not valid UTF-8 and turns
  // into U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {{"sh", "-c", "echo line; exit 3"}, 3, "line", ""},
      {{"sh", "-c", "kill -TERM $$"}, -15, "", ""},
      {{"sh", "-c", "printf ' a\\r\\nb\\rc \\n'; printf '  warn \\n' >&2"}, 0, "a\nb\nc", "warn"},
      {{"sh", "-c", "printf 'x\\377y'"}, 0, "x\xEF\xBF\xBDy", ""},
      // Children never see the helper's own standard input.
      {{"sh", "-c", "cat; echo done"}, 0, "done", ""},
  };
  for (const auto& c : cases) {
    const CmdResult r = run_cmd(c.cmd);
    EXPECT_EQ(r.rc, c.rc) << c.cmd.back();
    EXPECT_EQ(r.out, c.out) << c.cmd.back();
    EXPECT_EQ(r.err, c.err) << c.cmd.back();
  }
}

TEST(RunCmd, MissingProgramIsCodeOneWithTheWholeCommand) {
  const CmdResult r = run_cmd({"q72-no-such-program", "-x", "y"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Komut çalıştırma hatası (q72-no-such-program -x y): ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST(RunCmd, TimeOutKillsAndGivesCodeOneNot124) {
  const auto t0 = std::chrono::steady_clock::now();
  // With exec, sleep takes the shell's place, so no child of the shell is left to outlive the
  // kill. The echo runs first to show that output from before the limit is dropped.
  const CmdResult r = run_cmd({"sh", "-c", "echo partial; exec sleep 30"}, 1);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Komut çalıştırma hatası (sh -c echo partial; exec sleep 30): ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("1 saniye"), std::string::npos) << r.err;
  // Loose enough for a slow machine, yet far below the 30 s that sleep would need by itself.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ResultLine, CompactOrderedUtf8WithEscapes) {
  RootActionResult r = RootActionResult::object();
  r["ok"] = false;
  r["mtu"] = 1500;
  r["error"] = "Geçersiz \"ağ\" \\ arayüzü\n\t\r\b\f\x01\x1f";
  CommandLogs logs = {{"ip link set dev d0 mtu 1500", 2, "", "Cannot find device \"d0\""},
                      {"iptables MSS clamp-to-pmtu", 0, "", ""}};
  r["logs"] = logs_to_json(logs);
  EXPECT_EQ(serialize_result_line(r),
            "{\"ok\": false, \"mtu\": 1500, "
            "\"error\": \"Geçersiz \\\"ağ\\\" \\\\ arayüzü\\n\\t\\r\\b\\f\\u0001\\u001f\", "
            "\"logs\": [{\"cmd\": \"ip link set dev d0 mtu 1500\", \"rc\": 2, \"stdout\": \"\", "
            "\"stderr\": \"Cannot find device \\\"d0\\\"\"}, "
            "{\"cmd\": \"iptables MSS clamp-to-pmtu\", \"rc\": 0, \"stdout\": \"\", \"stderr\": \"\"}]}\n");

  // No logs must still give an empty array, not null.
  RootActionResult empty = RootActionResult::object();
  empty["ok"] = true;
  empty["logs"] = logs_to_json({});
  EXPECT_EQ(serialize_result_line(empty), "{\"ok\": true, \"logs\": []}\n");
}

}  // namespace
