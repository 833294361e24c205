/*
 * Runs external commands under a time limit and turns their outcomes into records.
 * CommandRunner::run builds the argument list, runs it, maps the outcome to a return code and
 * texts, then puts the record into log_, appends it to the file and tells the listeners, in that
 * order. Parallel runs share log_, the file and the listeners, while the record being built is
 * local to its run. The quiet functions use run_process as well but leave no record.
 */
#include "engine/sysnet/command_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <utility>

#include "common/helper_protocol.h"
#include "common/process.h"
#include "common/text_util.h"

namespace q72 {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> make_root_helper_cmd() {
  std::error_code ec;
  // /proc/self/exe means whichever process reads it, so the link is resolved here, before the path
  // is handed to another process.
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) exe = "/proc/self/exe";
  return {exe.string(), ROOT_HELPER_FLAG};
}

std::string one_decimal(double v) { return format_fixed(v, 1); }

// Line breaks inside an output are written with the platform's line end too.
std::string with_eol(std::string_view text, std::string_view eol) {
  if (eol == "\n") return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

// One write with O_APPEND, so records of runs on other threads never
// interleave inside a line. Any failure is ignored: the record is already in
// the in-memory log.
void append_to_file(const fs::path& file, const std::string& text) {
  // O_CLOEXEC keeps the descriptor out of children that other threads may be starting at this
  // moment.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    // Interrupted before a byte was written: the same piece is tried again.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    // A write may take only part of the text; the loop goes on from the first byte not yet
    // written.
    p += w;
    left -= static_cast<size_t>(w);
  }
  ::close(fd);
}

}  // namespace

// Filled during static initialisation, whose order across source files is not fixed, so another
// file's static initialiser must not read it.
const std::vector<std::string> ROOT_HELPER_CMD = make_root_helper_cmd();

std::vector<std::string> command_list_for(const std::vector<std::string>& cmd, bool use_pkexec, bool engine_is_root) {
  std::vector<std::string> list;
  list.reserve(cmd.size() + 1);
  // With use_pkexec and an unprivileged engine, {"ip", "link"} becomes {"pkexec", "ip", "link"};
  // as run joins this same list for the record, the log shows the prefix too.
  if (use_pkexec && !engine_is_root) list.push_back("pkexec");
  list.insert(list.end(), cmd.begin(), cmd.end());
  return list;
}

std::string format_command_log_record(const CommandExecLog& rec, std::string_view eol) {
  // The header reads like "[time] [Probe] (rc=0, 12.3ms) $ echo hi".
  std::string out = "[" + rec.formatted_time() + "] [" + rec.action_name + "] (rc=" + std::to_string(rec.returncode) +
                    ", " + one_decimal(rec.duration_ms) + "ms) $ " + rec.command;
  out += eol;
  if (!rec.stdout_text.empty()) {
    out += "  STDOUT: " + with_eol(rec.stdout_text, eol);
    out += eol;
  }
  if (!rec.stderr_text.empty()) {
    out += "  STDERR: " + with_eol(rec.stderr_text, eol);
    out += eol;
  }
  return out;
}

std::optional<std::string> quiet_command_output(const std::vector<std::string>& argv) {
  try {
    const RunResult r = run_process(argv, QUIET_COMMAND_LIMIT);
    // A command that succeeds without printing gives an empty string, not nullopt, so callers can
    // tell silence from failure.
    if (r.outcome != RunResult::Outcome::Exited || r.code != 0) return std::nullopt;
    return utf8_sanitize(r.out);
  } catch (...) {
    return std::nullopt;
  }
}

void quiet_command(const std::vector<std::string>& argv) {
  try {
    (void)run_process(argv, QUIET_COMMAND_LIMIT);
  } catch (...) {
  }
}

CommandRunner::CommandRunner(Platform platform, std::filesystem::path log_file, std::optional<bool> engine_is_root,
                             WallClock now, ChangeListeners& listeners)
    : platform_(platform),
      log_file_(std::move(log_file)),
      engine_is_root_override_(engine_is_root),
      now_(std::move(now)),
      listeners_(listeners) {}

bool CommandRunner::engine_is_root() const {
  // Tested before the override, which therefore has no effect on Windows.
  if (platform_ == Platform::Windows) return true;
  if (engine_is_root_override_) return *engine_is_root_override_;
  return ::geteuid() == 0;
}

CommandExecLog CommandRunner::run(const std::string& action_name, const std::vector<std::string>& cmd,
                                  bool use_pkexec, int timeout) {
  // The steady clock keeps the duration right when the wall clock is set during a run; the wall
  // clock is used for the timestamp alone.
  const auto t0 = std::chrono::steady_clock::now();
  CommandExecLog rec;
  rec.action_name = action_name;
  std::vector<std::string> list;
  try {
    list = command_list_for(cmd, use_pkexec, engine_is_root());
    rec.command = join(list, " ");
    // A negative limit is passed on as 0.
    const RunResult r = run_process(list, std::chrono::seconds(timeout < 0 ? 0 : timeout));
    switch (r.outcome) {
      case RunResult::Outcome::Exited:
        rec.returncode = r.code;
        rec.stdout_text = clean_command_output(r.out);
        rec.stderr_text = clean_command_output(r.err);
        break;
      case RunResult::Outcome::TimedOut:
        // Whatever the child wrote before the kill is dropped.
        rec.returncode = 124;
        rec.stderr_text = "Zaman aşımı (" + std::to_string(timeout) + " sn): " + rec.command;
        break;
      case RunResult::Outcome::SpawnFailed:
        rec.returncode = 1;
        rec.stderr_text = "İstisna (Exception): " + utf8_sanitize(r.error) + "\n" + "  run_logged_command(\"" +
                          action_name + "\")\n" + "  spawn: " + rec.command;
        break;
    }
  } catch (const std::exception& e) {
    rec.returncode = 1;
    // The exception may have come after an output was stored, so the text is cleared and a failed
    // record never carries half a result.
    rec.stdout_text.clear();
    rec.stderr_text = "İstisna (Exception): " + utf8_sanitize(e.what()) + "\n" + "  run_logged_command(\"" +
                      action_name + "\")\n" + "  run: " + rec.command;
  } catch (...) {
    rec.returncode = 1;
    rec.stdout_text.clear();
    rec.stderr_text = "İstisna (Exception): bilinmeyen hata\n  run_logged_command(\"" + action_name + "\")";
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // Kept to one decimal, as the file shows it: 12.34 becomes 123.4, then 123, then 12.3.
  rec.duration_ms = std::round(ms * 10.0) / 10.0;
  // Taken after the command has ended, so the record carries its finishing time, not its start.
  rec.timestamp = now_();

  // Memory comes before the file, so a failed append costs only the line on disk.
  log_.push_front(rec);
  try {
    append_to_file(log_file_, format_command_log_record(rec, platform_ == Platform::Windows ? "\r\n" : "\n"));
  } catch (...) {
  }
  // Told last, so a listener that calls snapshot finds this run already in the log.
  listeners_.notify();
  return rec;
}

std::vector<CommandExecLog> CommandRunner::snapshot() const { return log_.snapshot(); }

void CommandRunner::clear() { log_.clear(); }

// Placed in front by arrival; the record's own timestamp is not looked at.
void CommandRunner::add(CommandExecLog record) { log_.push_front(std::move(record)); }

}  // namespace q72
