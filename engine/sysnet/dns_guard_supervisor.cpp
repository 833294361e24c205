#include "engine/sysnet/dns_guard_supervisor.h"

#include <signal.h>

#include <utility>

#include "common/text_util.h"

namespace q72 {
namespace {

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

DnsGuardSupervisor::DnsGuardSupervisor(Platform platform, std::vector<std::string> helper_cmd,
                                       DnsGuardTimings timings, bool needs_own_listeners, Hooks hooks)
    : platform_(platform),
      helper_cmd_(std::move(helper_cmd)),
      timings_(timings),
      needs_own_listeners_(needs_own_listeners),
      hooks_(std::move(hooks)) {}

DnsGuardSupervisor::~DnsGuardSupervisor() {
  join_startup_threads();
  stop();
}

ActionResult DnsGuardSupervisor::start() {
  bool attempted = false;
  ActionResult r;
  {
    std::lock_guard lk(lock_);
    r = start_locked(attempted);
  }
  // Listeners hear of the attempt once the lock is free, so one that calls
  // back into the engine cannot deadlock on it.
  if (attempted) hooks_.notify();
  return r;
}

ActionResult DnsGuardSupervisor::start_locked(bool& attempted) {
  attempted = false;
  if (platform_ == Platform::Windows) return {true, std::string(DNS_GUARD_WINDOWS_TEXT)};
  {
    std::lock_guard lk(guard_mu_);
    if (guard_) {
      if (guard_->running()) return {true, std::string(DNS_GUARD_ALREADY_TEXT)};
      // An ended guard goes now, not when its successor is ready: otherwise
      // the check, finding it during our wait, would switch protection off
      // under a new guard that then starts fine.
      guard_.reset();
    }
  }

  std::vector<std::string> argv;
  if (!hooks_.engine_is_root()) argv.push_back("pkexec");
  argv.insert(argv.end(), helper_cmd_.begin(), helper_cmd_.end());
  argv.emplace_back(HELPER_ACTION_DNS_GUARD);

  const auto record_start = [&](bool ready, const std::string& message) {
    CommandExecLog rec;
    rec.timestamp = hooks_.now();
    rec.action_name = std::string(DNS_GUARD_START_LABEL);
    rec.command = join(argv, " ");
    rec.returncode = ready ? 0 : 1;
    (ready ? rec.stdout_text : rec.stderr_text) = message;
    rec.duration_ms = 0.0;
    hooks_.add_command_log(std::move(rec));
    attempted = true;
  };

  // The guard would accept any listener of our user on the address,
  // another copy's included; only we know whether it is ours.
  if (needs_own_listeners_ && !hooks_.own_listeners_open(timings_.listeners_wait)) {
    const std::string message(GUARD_NO_RESOLVER_TEXT);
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
    message = dns_guard_failure_message(GUARD_ERROR_PREFIX + utf8_sanitize(spawn_error));
  } else {
    const DnsGuardFirstLine line = read_dns_guard_first_line(child->stdout_fd(), timings_.first_line_wait);
    switch (line.kind) {
      case DnsGuardFirstLine::Kind::Line:
      case DnsGuardFirstLine::Kind::Closed:
        ready = line.text == GUARD_READY_LINE;
        message = ready ? std::string(DNS_GUARD_READY_TEXT) : dns_guard_failure_message(line.text);
        break;
      case DnsGuardFirstLine::Kind::TimedOut:
        message = dns_guard_timeout_message(timings_.first_line_wait);
        break;
      case DnsGuardFirstLine::Kind::Failed:
        message = dns_guard_failure_message(GUARD_ERROR_PREFIX + line.text);
        break;
    }
  }

  record_start(ready, message);

  if (ready) {
    std::lock_guard lk(guard_mu_);
    guard_ = std::move(child);
  } else if (child) {
    discard_guard(std::move(*child));
  }
  return {ready, message};
}

void DnsGuardSupervisor::stop() {
  try {
    std::optional<ChildProcess> child;
    {
      std::lock_guard lk(lock_);
      std::lock_guard lk2(guard_mu_);
      child.swap(guard_);
    }
    if (!child || !child->running()) return;
    child->close_stdin();  // the guard removes its redirect and ends
    if (child->wait_for(timings_.stop_wait)) return;
    // A guard that ignores its closed input. The kill is refused when it runs
    // as root under an unprivileged engine; it is then left to end by itself.
    child->kill(SIGKILL);
    reap_in_background(std::move(*child));
  } catch (...) {
    // Stopping is on the way out of every switch-off and of the exit
    // clean-up; what comes after it must still run.
  }
}

void DnsGuardSupervisor::check() {
  std::optional<int> status;
  {
    std::lock_guard lk(guard_mu_);
    if (!hooks_.protection_on() || !guard_ || guard_->running()) return;
    status = guard_->status();
    guard_.reset();
    hooks_.switch_protection_off();
  }
  CommandExecLog rec;
  rec.timestamp = hooks_.now();
  rec.action_name = std::string(DNS_GUARD_LOST_LABEL);
  rec.command = HELPER_ACTION_DNS_GUARD;
  rec.returncode = status.value_or(1);
  rec.stderr_text = std::string(DNS_GUARD_LOST_TEXT);
  rec.duration_ms = 0.0;
  hooks_.add_command_log(std::move(rec));
  hooks_.notify();
}

void DnsGuardSupervisor::run_startup() {
  try {
    std::this_thread::sleep_for(timings_.startup_delay);
    const ActionResult r = start();
    if (!r.ok) {
      hooks_.switch_protection_off();
      hooks_.notify();
      return;
    }
    if (!hooks_.protection_on()) stop();  // switched off while we started it
  } catch (...) {
    // Nothing may leave a thread's top; protection stays as it was.
  }
}

void DnsGuardSupervisor::launch_startup_thread() {
  std::lock_guard lk(startup_threads_mu_);
  startup_threads_.emplace_back([this] { run_startup(); });
}

void DnsGuardSupervisor::join_startup_threads() {
  std::vector<std::thread> startup;
  {
    std::lock_guard lk(startup_threads_mu_);
    startup.swap(startup_threads_);
  }
  for (auto& t : startup) {
    if (t.joinable()) t.join();
  }
}

}  // namespace q72
