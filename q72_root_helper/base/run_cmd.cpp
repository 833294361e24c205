/*
 * Runs a program through run_process and folds its outcomes into one CmdResult, so callers need
 * only look at rc and err. run_recorded adds the log entry that the functions of root_result read.
 */
#include "q72_root_helper/base/run_cmd.h"

#include <chrono>

#include "common/process.h"
#include "common/text_util.h"

namespace q72::root_helper {

CmdResult run_cmd(const std::vector<std::string>& cmd, int timeout_s) {
  const std::string joined = join(cmd, " ");
  auto failure = [&](const std::string& why) {
    return CmdResult{1, "", "Komut çalıştırma hatası (" + joined + "): " + why};
  };
  // Clamped before both uses, so the message names the limit really applied: -5 runs and reports
  // as 0.
  if (timeout_s < 0) timeout_s = 0;
  const RunResult r = run_process(cmd, std::chrono::seconds(timeout_s));
  switch (r.outcome) {
    case RunResult::Outcome::SpawnFailed:
      return failure(r.error.empty() ? std::string("başlatılamadı") : r.error);
    case RunResult::Outcome::TimedOut:
      // What the command wrote before the limit is dropped: a half-finished
      // answer is no answer.
      return failure("'" + joined + "' komutu " + std::to_string(timeout_s) +
                     " saniyelik süre sınırını aştı ve sonlandırıldı.");
    case RunResult::Outcome::Exited:
      break;
  }
  return CmdResult{r.code, clean_command_output(r.out), clean_command_output(r.err)};
}

CmdResult run_recorded(const std::vector<std::string>& cmd, CommandLogs& logs) {
  // Start failures and timeouts come back as rc 1 and are logged too, so failed_step_text finds
  // them.
  const CmdResult r = run_cmd(cmd);
  logs.push_back({join(cmd, " "), r.rc, r.out, r.err});
  return r;
}

}  // namespace q72::root_helper
