/*
 * Ends a program's processes by signalling each PID directly, then passes the request to the
 * command runner as one kill command. Refusals come first: a protected name or an empty PID list
 * returns before any signal. Each PID text is then parsed and judged alone, so a bad one becomes a
 * failure entry while the rest go on, and the collected lists decide the result text.
 */
#include "engine/monitor/app_termination.h"

#include <charconv>
#include <cstring>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#else
#include <process.h>
#endif

#include "common/text_util.h"
#include "engine/monitor/connection_monitor.h"
#include "engine/monitor/unicode_case.h"
#include "engine/sysnet/command_runner.h"

namespace q72 {

#ifdef _WIN32
// engine/monitor/windows_monitoring.cpp
std::string windows_terminate_process(long pid);
#endif

namespace {

long own_pid() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// Below 2^31, so a value that passes also survives the cast to a 32-bit pid_t unchanged; a wrapped
// one could turn negative and address a process group.
constexpr long MAX_PID = 0x3FFFFFFF;  // above every pid_max Linux allows

}  // namespace

std::optional<long> parse_signallable_pid(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars would accept a leading minus, so the digits are checked first; a number too large
  // for a long is caught through ec below.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long value = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  if (value <= 0 || value > MAX_PID) return std::nullopt;
  return value;
}

bool is_protected_app_name(std::string_view app_display_name) {
  static constexpr std::string_view WORDS[] = {"claude", "antigravity", "dil sunucusu", "language_server"};
  // The words are lower-case and match anywhere in the name, so "X-CLAUDE" becomes "x-claude" and
  // is protected too.
  const std::string lower = to_lower_unicode(app_display_name);
  for (std::string_view w : WORDS) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string send_termination_signal(long pid) {
#ifdef _WIN32
  return windows_terminate_process(pid);
#else
  if (::kill(static_cast<pid_t>(pid), SIGTERM) == 0) return {};
  return std::strerror(errno);
#endif
}

ActionResult ConnectionMonitor::terminate_app_processes(const std::string& app_display_name,
                                                         const std::vector<std::string>& pids) {
  const std::string& name = app_display_name;
  if (is_protected_app_name(name)) {
    return {false, "'" + name +
                       "' kritik korumalı bir sistem sürecidir. Her koşulda çalışmaya devam etmesi için "
                       "sonlandırılması engellendi."};
  }
  if (pids.empty()) return {false, "'" + name + "' için aktif bir PID bulunamadı."};

  const long self = own_pid();
  std::vector<std::string> signalled;
  std::vector<std::string> failures;
  std::vector<std::string> kill_cmd{"kill", "-15"};
  for (const std::string& pid_text : pids) {
    const std::optional<long> pid = parse_signallable_pid(pid_text);
    if (!pid) {
      // Kept out of the kill command too: "-1" there would end every process
      // the user may signal.
      failures.push_back("PID " + pid_text + ": geçersiz süreç kimliği");
      continue;
    }
    if (*pid == self) continue;
    // Added before the signal is sent, so the command also lists PIDs whose direct signal failed.
    kill_cmd.push_back(pid_text);
    const std::string error = send_termination_signal(*pid);
    if (error.empty()) {
      signalled.push_back(pid_text);
    } else {
      failures.push_back("PID " + pid_text + ": " + error);
    }
  }

  owners_.commands.run("Uygulama Sonlandır (" + name + ")", kill_cmd);

  // One delivered signal is enough for success: with PIDs 10 and 20 where only 10 is reached, the
  // text names 10 and leaves out the failure of 20.
  if (!signalled.empty()) {
    return {true, "'" + name + "' sürecine (PID: " + join(signalled, ", ") + ") sonlandırma sinyali gönderildi."};
  }
  return {false, "Süreç sonlandırılamadı: " + join(failures, "; ")};
}

}  // namespace q72
