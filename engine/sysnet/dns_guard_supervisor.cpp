#include "engine/sysnet/dns_guard_supervisor.h"

#include <fcntl.h>
#include <signal.h>

#include <utility>

#include "common/text_util.h"

namespace q72 {
namespace {

// Joins the threads listed so far, outside the list's lock: a thread being
// joined may still take it to list another.
void join_all(std::mutex& mu, std::vector<std::thread>& threads) {
  std::vector<std::thread> taken;
  {
    std::lock_guard lk(mu);
    taken.swap(threads);
  }
  for (auto& t : taken) {
    if (t.joinable()) t.join();
  }
}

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
// unprivileged engine refuses the kill and ends on its closed input, with
// its own clean-up. True when it may have left its redirect: it installs it
// just before its ready line, so one that did not say it gave up ("HATA: ")
// and was ended by a signal (ours, the OOM killer's, a crash) ran no clean-up
// for what it may have installed.
bool discard_guard(ChildProcess child, bool said_it_gave_up) {
  constexpr std::chrono::milliseconds END_GRACE{200};
  constexpr std::chrono::milliseconds KILL_WAIT{2000};
  child.close_stdin();
  std::optional<int> status = child.wait_for(END_GRACE);
  if (!status) {
    if (!child.kill(SIGKILL)) {
      reap_in_background(std::move(child));
      return false;
    }
    status = child.wait_for(KILL_WAIT);
    if (!status) reap_in_background(std::move(child));
    return !said_it_gave_up;
  }
  return !said_it_gave_up && *status < 0;
}

// Lines come trimmed, so the marker is matched without its blank.
constexpr std::string_view TRIMMED_ERROR_PREFIX =
    std::string_view(GUARD_ERROR_PREFIX).substr(0, std::string_view(GUARD_ERROR_PREFIX).size() - 1);

bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

DnsGuardSupervisor::DnsGuardSupervisor(Platform platform, std::vector<std::string> helper_cmd,
                                       DnsGuardTimings timings, bool needs_own_listeners, Owners owners,
                                       WallClock now)
    : platform_(platform),
      helper_cmd_(std::move(helper_cmd)),
      timings_(timings),
      needs_own_listeners_(needs_own_listeners),
      protection_(owners.protection),
      commands_(owners.commands),
      listeners_(owners.listeners),
      events_(owners.events),
      now_(std::move(now)) {}

DnsGuardSupervisor::~DnsGuardSupervisor() {
  join_startup_threads();
  stop();
}

std::vector<std::string> DnsGuardSupervisor::helper_argv(std::string_view action) const {
  std::vector<std::string> argv;
  if (!commands_.engine_is_root()) argv.push_back("pkexec");
  argv.insert(argv.end(), helper_cmd_.begin(), helper_cmd_.end());
  argv.emplace_back(action);
  return argv;
}

bool DnsGuardSupervisor::remove_redirect() {
  const RunResult r = run_process(helper_argv(HELPER_ACTION_DNS_OFF), timings_.redirect_removal_wait);
  return r.outcome == RunResult::Outcome::Exited && r.code == 0;
}

void DnsGuardSupervisor::record_lost_guard(std::optional<int> status, bool removed, const std::string& reason) {
  CommandExecLog rec;
  rec.timestamp = now_();
  rec.action_name = std::string(DNS_GUARD_LOST_LABEL);
  rec.command = HELPER_ACTION_DNS_GUARD;
  rec.returncode = status.value_or(1);
  rec.stderr_text = reason.empty() ? std::string() : reason + " ";
  rec.stderr_text += removed ? DNS_GUARD_LOST_TEXT : DNS_GUARD_REDIRECT_LEFT_TEXT;
  rec.duration_ms = 0.0;
  commands_.add(std::move(rec));
}

void DnsGuardSupervisor::remove_lost_guards_redirect(std::optional<int> status, std::uint64_t started_before,
                                                     const std::string& reason) {
  bool removed = true;
  {
    // Taken in turn with starts: a guard started meanwhile has replaced the
    // old rules with its own (its install begins with a removal), and they
    // are its to remove.
    std::lock_guard lk(lock_);
    if (started_.load() == started_before) removed = remove_redirect();
  }
  record_lost_guard(status, removed, reason);
  listeners_.notify();
}

int DnsGuardSupervisor::read_guard_output_locked() {
  if (!guard_) return 0;
  int restored = 0;
  for (const std::string& line : read_dns_guard_lines(guard_->stdout_fd(), guard_partial_line_)) {
    if (line == GUARD_RESTORED_LINE) {
      ++restored;
    } else if (line.starts_with(TRIMMED_ERROR_PREFIX)) {
      guard_failure_ = dns_guard_failure_message(line);
    }
  }
  return restored;
}

void DnsGuardSupervisor::record_restored(int count) {
  for (int i = 0; i < count; ++i) {
    CommandExecLog rec;
    rec.timestamp = now_();
    rec.action_name = std::string(DNS_GUARD_RESTORED_LABEL);
    rec.command = HELPER_ACTION_DNS_GUARD;
    rec.returncode = 0;
    rec.stdout_text = std::string(DNS_GUARD_RESTORED_TEXT);
    rec.duration_ms = 0.0;
    commands_.add(std::move(rec));
  }
}

void DnsGuardSupervisor::join_removal_threads() { join_all(removal_threads_mu_, removal_threads_); }

ActionResult DnsGuardSupervisor::start() {
  bool attempted = false;
  ActionResult r;
  {
    std::lock_guard lk(lock_);
    r = start_locked(attempted);
  }
  // Listeners hear of the attempt once the lock is free, so one that calls
  // back into the engine cannot deadlock on it.
  if (attempted) listeners_.notify();
  return r;
}

ActionResult DnsGuardSupervisor::start_locked(bool& attempted) {
  attempted = false;
  if (platform_ == Platform::Windows) return {true, std::string(DNS_GUARD_WINDOWS_TEXT)};
  // A guard that ended by itself, found here instead of by a check: its
  // redirect may still be in place.
  bool redirect_may_be_left = false;
  {
    std::lock_guard lk(guard_mu_);
    if (guard_) {
      if (guard_->running()) return {true, std::string(DNS_GUARD_ALREADY_TEXT)};
      // An ended guard goes now, not when its successor is ready: otherwise
      // the check, finding it during our wait, would switch protection off
      // under a new guard that then starts fine.
      guard_.reset();
      redirect_may_be_left = true;
    }
  }

  const std::vector<std::string> argv = helper_argv(HELPER_ACTION_DNS_GUARD);

  const auto record_start = [&](bool ready, const std::string& message) {
    CommandExecLog rec;
    rec.timestamp = now_();
    rec.action_name = std::string(DNS_GUARD_START_LABEL);
    rec.command = join(argv, " ");
    rec.returncode = ready ? 0 : 1;
    (ready ? rec.stdout_text : rec.stderr_text) = message;
    rec.duration_ms = 0.0;
    commands_.add(std::move(rec));
    attempted = true;
  };

  // The guard would accept any listener of our user on the address,
  // another copy's included; only we know whether it is ours.
  if (needs_own_listeners_ && !events_.own_dns_listeners_open(timings_.listeners_wait)) {
    std::string message(GUARD_NO_RESOLVER_TEXT);
    // Whoever holds the address would get the system's DNS through a
    // redirect left by a guard that ended without its clean-up (and a
    // restart finds it so). The one case to leave alone is another copy's
    // running guard (as pkexec leaves it: without pkexec in front) in this
    // network namespace: that redirect is its own.
    std::vector<std::string> guard_cmd = helper_cmd_;
    guard_cmd.emplace_back(HELPER_ACTION_DNS_GUARD);
    if (!root_process_running(guard_cmd)) {
      message += " ";
      message += remove_redirect() ? DNS_GUARD_NOT_REDIRECTED_TEXT : DNS_GUARD_REDIRECT_LEFT_TEXT;
    }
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
  bool gave_up = false;  // the guard said so itself
  std::string message;
  if (!child) {
    message = dns_guard_failure_message(GUARD_ERROR_PREFIX + utf8_sanitize(spawn_error));
  } else {
    const DnsGuardFirstLine line = read_dns_guard_first_line(child->stdout_fd(), timings_.first_line_wait);
    gave_up = line.text.starts_with(TRIMMED_ERROR_PREFIX);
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

  // A new guard's install replaces whatever rules an earlier one left;
  // without a new guard they are removed here.
  if (!ready && child && discard_guard(std::move(*child), gave_up)) redirect_may_be_left = true;
  if (!ready && redirect_may_be_left && !remove_redirect()) {
    message += " ";
    message += DNS_GUARD_REDIRECT_LEFT_TEXT;
  }
  record_start(ready, message);

  if (ready) {
    // The heartbeat is written from the engine loop, which must never wait
    // on a guard that does not read; the check reads its later lines the
    // same way.
    set_non_blocking(child->stdin_fd());
    set_non_blocking(child->stdout_fd());
    std::lock_guard lk(guard_mu_);
    guard_ = std::move(child);
    guard_partial_line_.clear();
    guard_failure_.clear();
    ++started_;
  }
  return {ready, message};
}

void DnsGuardSupervisor::stop() {
  try {
    std::optional<ChildProcess> child;
    std::uint64_t started_before = 0;
    bool ended_by_itself = false;
    int restored = 0;
    std::string reason;
    {
      std::lock_guard lk(lock_);
      std::lock_guard lk2(guard_mu_);
      if (guard_) {
        // Reaped first, so all it wrote before its end is there to be read.
        ended_by_itself = !guard_->running();
        restored = read_guard_output_locked();
        reason = guard_failure_;
      }
      child.swap(guard_);
      started_before = started_.load();
    }
    record_restored(restored);
    if (child && ended_by_itself) {
      remove_lost_guards_redirect(child->status(), started_before, reason);
    } else if (child) {
      child->close_stdin();  // the guard removes its redirect and ends
      const std::optional<int> status = child->wait_for(timings_.stop_wait);
      // Ended by a signal (killed just now, crashed), it ran no clean-up.
      bool cleaned_up = status && *status >= 0;
      if (!status) {
        // A guard that ignores its closed input. The kill is refused when it
        // runs as root under an unprivileged engine; it is then left to end
        // by itself, and to remove its redirect on its way out.
        cleaned_up = !child->kill(SIGKILL);
        reap_in_background(std::move(*child));
      }
      if (!cleaned_up) {
        bool removed = true;
        {
          std::lock_guard lk(lock_);
          if (started_.load() == started_before) removed = remove_redirect();
        }
        // A stop records nothing that went as it should.
        if (!removed) {
          record_lost_guard(status, false);
          listeners_.notify();
        }
      }
    }
  } catch (...) {
    // Stopping is on the way out of every switch-off and of the exit
    // clean-up; what comes after it must still run.
  }
  // The removal of a loss a check found is done before whatever follows
  // the stop (the program's end among it).
  join_removal_threads();
}

void DnsGuardSupervisor::check() {
  std::optional<int> status;
  std::uint64_t started_before = 0;
  int restored = 0;
  std::string reason;
  bool lost = false;
  {
    std::lock_guard lk(guard_mu_);
    if (!guard_) return;
    // Reaped first, so all it wrote before its end is there to be read.
    const bool ended = !guard_->running();
    restored = read_guard_output_locked();
    if (ended && protection_.is_running()) {
      lost = true;
      status = guard_->status();
      reason = guard_failure_;
      guard_.reset();
      started_before = started_.load();
      protection_.set_running(false);
    }
  }
  record_restored(restored);
  if (!lost) {
    if (restored > 0) listeners_.notify();
    return;
  }
  // The removal may wait for a password prompt, and the check must never
  // wait: it runs on a thread of its own, joined by the next stop.
  try {
    std::lock_guard lk(removal_threads_mu_);
    removal_threads_.emplace_back([this, status, started_before, reason] {
      remove_lost_guards_redirect(status, started_before, reason);
    });
  } catch (...) {
    // No thread to be had: the removal is too important to drop.
    remove_lost_guards_redirect(status, started_before, reason);
  }
}

std::uint64_t DnsGuardSupervisor::begin_heartbeats() { return ++heartbeat_run_; }

bool DnsGuardSupervisor::beat(std::uint64_t run) {
  if (run != heartbeat_run_.load()) return false;
  std::lock_guard lk(guard_mu_);
  if (guard_ && guard_->stdin_fd() >= 0) write_guard_heartbeat(guard_->stdin_fd());
  return true;
}

void DnsGuardSupervisor::run_startup() {
  try {
    std::this_thread::sleep_for(timings_.startup_delay);
    const ActionResult r = start();
    if (!r.ok) {
      protection_.set_running(false);
      listeners_.notify();
      return;
    }
    if (!protection_.is_running()) stop();  // switched off while we started it
  } catch (...) {
    // Nothing may leave a thread's top; protection stays as it was.
  }
}

void DnsGuardSupervisor::launch_startup_thread() {
  std::lock_guard lk(startup_threads_mu_);
  startup_threads_.emplace_back([this] { run_startup(); });
}

void DnsGuardSupervisor::join_startup_threads() { join_all(startup_threads_mu_, startup_threads_); }

}  // namespace q72
