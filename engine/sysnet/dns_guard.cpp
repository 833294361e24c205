#include "engine/sysnet/dns_guard.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/text_util.h"
#include "engine/service/service.h"

namespace q72 {
namespace {

std::string decoded_line(std::string_view raw) { return trim(utf8_sanitize(raw)); }

// Waits for the child's end on a thread of its own. The handle goes with it,
// so the child's output stays open until then: a guard that still writes its
// line after we gave up on it must not fail on a closed pipe halfway through
// its set-up or clean-up.
void reap_in_background(ChildProcess child) {
  try {
    std::thread([c = std::move(child)]() mutable { c.wait(); }).detach();
  } catch (...) {
    // No thread to be had: the handle's own reaper is all that is left.
  }
}

// A guard we do not keep: its closed input stops it if it got as far as
// supervising, and a kill ends it otherwise. A root guard under an
// unprivileged engine refuses the kill and ends on its closed input.
void discard_guard(ChildProcess child) {
  child.close_stdin();
  if (!child.running()) return;
  child.kill(SIGKILL);
  reap_in_background(std::move(child));
}

}  // namespace

DnsGuardFirstLine read_dns_guard_first_line(int fd, std::chrono::milliseconds limit, size_t max_bytes) {
  using Kind = DnsGuardFirstLine::Kind;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string raw;
  char buf[4096];
  for (;;) {
    const size_t nl = raw.find('\n');
    if (nl != std::string::npos) return {Kind::Line, decoded_line(std::string_view(raw).substr(0, nl))};
    if (raw.size() >= max_bytes) return {Kind::Line, decoded_line(std::string_view(raw).substr(0, max_bytes))};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {Kind::TimedOut, decoded_line(raw)};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd pfd{fd, POLLIN, 0};
    const int pr = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return {Kind::Failed, std::strerror(errno)};
    }
    if (pr == 0) continue;
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, max_bytes - raw.size()));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {Kind::Failed, std::strerror(errno)};
    }
    if (got == 0) return {Kind::Closed, decoded_line(raw)};
    raw.append(buf, static_cast<size_t>(got));
  }
}

std::string dns_guard_failure_message(std::string_view first_line) {
  static constexpr std::string_view MARK = "HATA: ";
  std::string out;
  out.reserve(first_line.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = first_line.find(MARK, pos);
    if (hit == std::string_view::npos) break;
    out.append(first_line.substr(pos, hit - pos));
    pos = hit + MARK.size();
  }
  out.append(first_line.substr(pos));
  if (out.empty()) return std::string(DNS_GUARD_NOT_GRANTED_TEXT);
  return out;
}

std::string dns_guard_timeout_message(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  return "DNS torvelı " + std::to_string(seconds) + " sn içinde yanıt vermedi; DNS torvelı başlatılamadı.";
}

// ---- The supervisor ---------------------------------------------------------
//
// On Windows there is no guard: a start succeeds at once, and stop and check
// never find a child.

ActionResult Q72AdBlockService::start_dns_guard() {
  bool attempted = false;
  ActionResult r;
  {
    std::lock_guard lk(_dns_guard_lock);
    r = _start_dns_guard_locked(attempted);
  }
  // Listeners hear of the attempt once the lock is free, so one that calls
  // back into the service cannot deadlock on it.
  if (attempted) notify();
  return r;
}

ActionResult Q72AdBlockService::_start_dns_guard_locked(bool& attempted) {
  attempted = false;
  if (_platform == Platform::Windows) return {true, std::string(DNS_GUARD_WINDOWS_TEXT)};
  {
    std::lock_guard lk(_dns_guard_mu);
    if (_dns_guard) {
      if (_dns_guard->running()) return {true, std::string(DNS_GUARD_ALREADY_TEXT)};
      // An ended guard goes now, not when its successor is ready: otherwise
      // the check, finding it during our wait, would switch protection off
      // under a new guard that then starts fine.
      _dns_guard.reset();
    }
  }

  std::vector<std::string> argv;
  if (!_engine_is_root()) argv.push_back("pkexec");
  argv.insert(argv.end(), _root_helper_cmd.begin(), _root_helper_cmd.end());
  argv.emplace_back(DNS_GUARD_ACTION);

  const auto record_start = [&](bool ready, const std::string& message) {
    CommandExecLog rec;
    rec.timestamp = _now();
    rec.action_name = std::string(DNS_GUARD_START_LABEL);
    rec.command = join(argv, " ");
    rec.returncode = ready ? 0 : 1;
    (ready ? rec.stdout_text : rec.stderr_text) = message;
    rec.duration_ms = 0.0;
    _add_command_log(std::move(rec));
    attempted = true;
  };

  // The guard would accept any listener of our user on the address,
  // another copy's included; only we know whether it is ours.
  if (_dns_guard_needs_own_listeners && !dns_listeners_open(_dns_guard_timings.listeners_wait)) {
    const std::string message(DNS_GUARD_NO_RESOLVER_TEXT);
    record_start(false, message);
    return {false, message};
  }

  SpawnOptions opts;
  opts.pipe_stdin = true;  // its lifetime; the spawner keeps it from every other child
  opts.capture_stdout = true;
  opts.stderr_to_stdout = true;  // so pkexec's refusal arrives as the first line
  std::string spawn_error;
  std::optional<ChildProcess> child = ChildProcess::spawn(argv, opts, &spawn_error);

  bool ready = false;
  std::string message;
  if (!child) {
    message = dns_guard_failure_message("HATA: " + utf8_sanitize(spawn_error));
  } else {
    const DnsGuardFirstLine line = read_dns_guard_first_line(child->stdout_fd(), _dns_guard_timings.first_line_wait);
    switch (line.kind) {
      case DnsGuardFirstLine::Kind::Line:
      case DnsGuardFirstLine::Kind::Closed:
        ready = line.text == DNS_GUARD_READY_LINE;
        message = ready ? std::string(DNS_GUARD_READY_TEXT) : dns_guard_failure_message(line.text);
        break;
      case DnsGuardFirstLine::Kind::TimedOut:
        message = dns_guard_timeout_message(_dns_guard_timings.first_line_wait);
        break;
      case DnsGuardFirstLine::Kind::Failed:
        message = dns_guard_failure_message("HATA: " + line.text);
        break;
    }
  }

  record_start(ready, message);

  if (ready) {
    std::lock_guard lk(_dns_guard_mu);
    _dns_guard = std::move(child);
  } else if (child) {
    discard_guard(std::move(*child));
  }
  return {ready, message};
}

void Q72AdBlockService::stop_dns_guard() {
  try {
    std::optional<ChildProcess> child;
    {
      std::lock_guard lk(_dns_guard_lock);
      std::lock_guard lk2(_dns_guard_mu);
      child.swap(_dns_guard);
    }
    if (!child || !child->running()) return;
    child->close_stdin();  // the guard removes its redirect and ends
    if (child->wait_for(_dns_guard_timings.stop_wait)) return;
    // A guard that ignores its closed input. The kill is refused when it runs
    // as root under an unprivileged engine; it is then left to end by itself.
    child->kill(SIGKILL);
    reap_in_background(std::move(*child));
  } catch (...) {
    // Stopping is on the way out of every switch-off and of the exit
    // clean-up; what comes after it must still run.
  }
}

void Q72AdBlockService::check_dns_guard() {
  std::optional<int> status;
  {
    std::lock_guard lk(_dns_guard_mu);
    if (!protection_.is_running() || !_dns_guard || _dns_guard->running()) return;
    status = _dns_guard->status();
    _dns_guard.reset();
    protection_.set_running(false);
  }
  CommandExecLog rec;
  rec.timestamp = _now();
  rec.action_name = std::string(DNS_GUARD_LOST_LABEL);
  rec.command = std::string(DNS_GUARD_ACTION);
  rec.returncode = status.value_or(1);
  rec.stderr_text = std::string(DNS_GUARD_LOST_TEXT);
  rec.duration_ms = 0.0;
  _add_command_log(std::move(rec));
  notify();
}

void Q72AdBlockService::_startup_dns_guard() {
  try {
    std::this_thread::sleep_for(_dns_guard_timings.startup_delay);
    const ActionResult r = start_dns_guard();
    if (!r.ok) {
      protection_.set_running(false);
      notify();
      return;
    }
    if (!protection_.is_running()) stop_dns_guard();  // switched off while we started it
  } catch (...) {
    // Nothing may leave a thread's top; protection stays as it was.
  }
}

void Q72AdBlockService::_launch_dns_guard_startup_thread() {
  std::lock_guard lk(_startup_threads_mu);
  _startup_threads.emplace_back([this] { _startup_dns_guard(); });
}

}  // namespace q72
