/*
 * Finds, starts, watches and reaps child processes. run_process drives the whole course: spawn
 * resolves the program and forks, the child wires its streams and execs, and a report pipe tells
 * the parent whether exec worked. The parent then drains the output until the pipes end or the
 * deadline passes, and collects the status or kills the child. An unreaped child has a positive
 * pid_ and an empty status_; once status_ is set the pid is neither waited for nor signalled
 * again, since the kernel may reuse it.
 */
#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace q72 {
namespace {

// Exit codes stay 0 to 255 and a death by signal turns negative, so SIGKILL reads as -9 and cannot
// be mistaken for an exit code.
int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return 1;
}

// O_CLOEXEC is set as the pipe is made, so a fork and exec in another thread cannot inherit an end
// and hold the pipe open.
bool make_pipe(UniqueFd& r, UniqueFd& w) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  r.reset(fds[0]);
  w.reset(fds[1]);
  return true;
}

bool is_executable_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* path, char* const* argv, int in_fd, int out_fd, int err_fd,
                             int report_fd) {
  ::signal(SIGPIPE, SIG_DFL);
  // The signal mask survives exec, so signals blocked in the calling thread would stay blocked in
  // the new program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
    int e = errno;
    (void)!::write(report_fd, &e, sizeof e);
    ::_exit(127);
  }
  // Nothing of ours survives into the child but the three streams and the
  // exec-error pipe, moved to descriptor 3 and kept close-on-exec.
  if (report_fd != 3) {
    if (::dup2(report_fd, 3) < 0) ::_exit(127);
    report_fd = 3;
  }
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  // When the system call fails, as on a kernel without it, descriptors are closed one by one.
  if (::syscall(SYS_close_range, 4U, ~0U, 0) != 0) {
    for (int fd = 4; fd < 65536; ++fd) ::close(fd);
  }
  ::execve(path, argv, environ);
  // execve returns only on failure, so reaching this point means the program did not start.
  int e = errno;
  (void)!::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
  size_t start = 0;
  // The bound includes p.size() so that an empty last entry is tried too: "/bin:" yields "/bin"
  // and then ".", as an empty entry means the current directory.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string cand = end > start ? p.substr(start, end - start) : std::string(".");
    cand += '/';
    cand += name;
    if (is_executable_file(cand)) return cand;
    start = end + 1;
  }
  return {};
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      status_(o.status_),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The child held so far must be dealt with before its pid is overwritten, or nobody could reap
    // it.
    reap_or_detach();
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap_or_detach(); }

// Closes our pipe ends first, then kills and reaps a child that still runs, so destroying or
// overwriting the object ends the program. When the signal cannot be sent, waiting could block for
// as long as the child lives, so a thread takes over the reaping.
void ChildProcess::reap_or_detach() {
  in_.reset();
  out_.reset();
  err_.reset();
  if (pid_ <= 0 || status_) return;
  if (running()) {
    if (kill(SIGKILL)) {
      wait();
    } else {
      detach_reaper();
    }
  }
}

void ChildProcess::detach_reaper() {
  if (pid_ <= 0 || status_) return;
  // The pid moves to the thread and this object forgets it, so the two never wait for the same
  // child.
  const pid_t pid = std::exchange(pid_, -1);
  std::thread([pid] {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                const SpawnOptions& opts, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<ChildProcess> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (argv.empty() || argv[0].empty()) return fail("empty command");
  const std::string path = find_program(argv[0]);
  if (path.empty()) return fail(std::string("[Errno 2] No such file or directory: '") + argv[0] + "'");

  std::vector<std::string> args = argv;
  // These pointers lead into args, which must stay unchanged until the fork. The array is built
  // here because the child of a threaded process may not allocate.
  std::vector<char*> cargv;
  cargv.reserve(args.size() + 1);
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) return fail(std::strerror(errno));
  UniqueFd in_r, in_w, out_r, out_w, err_r, err_w, rep_r, rep_w;
  if (opts.pipe_stdin && !make_pipe(in_r, in_w)) return fail(std::strerror(errno));
  if (opts.capture_stdout && !make_pipe(out_r, out_w)) return fail(std::strerror(errno));
  if (opts.capture_stderr && !opts.stderr_to_stdout && !make_pipe(err_r, err_w))
    return fail(std::strerror(errno));
  if (!make_pipe(rep_r, rep_w)) return fail(std::strerror(errno));

  const int cin = opts.pipe_stdin ? in_r.get() : devnull.get();
  const int cout = opts.capture_stdout ? out_w.get() : devnull.get();
  // stderr_to_stdout wins over capture_stderr and follows stdout wherever it goes, even to
  // /dev/null.
  const int cerr = opts.stderr_to_stdout ? cout : (opts.capture_stderr ? err_w.get() : devnull.get());

  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::strerror(errno));
  if (pid == 0) exec_child(path.c_str(), cargv.data(), cin, cout, cerr, rep_w.get());

  // The parent must drop its copies of the child's ends: with rep_w open the read below would
  // never see the end of the pipe, and with out_w or err_w open neither would a reader of the
  // output.
  rep_w.reset();
  in_r.reset();
  out_w.reset();
  err_w.reset();
  int child_errno = 0;
  ssize_t n;
  // Blocks until exec settles: success closes the child's close-on-exec end and read returns 0,
  // failure delivers the errno.
  while ((n = ::read(rep_r.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int st;
    // The failed child has a pid but no owner yet, so it is reaped here to leave no zombie.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return fail(std::string("[Errno ") + std::to_string(child_errno) + "] " +
                std::strerror(child_errno) + ": '" + argv[0] + "'");
  }
  ChildProcess c;
  c.pid_ = pid;
  c.in_ = std::move(in_w);
  c.out_ = std::move(out_r);
  c.err_ = std::move(err_r);
  return c;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decode_status(st);
    return false;
  }
  // 0 means the child has not changed state. A waitpid error also reads as not running, with
  // status_ left empty.
  return r == 0;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto step = std::chrono::milliseconds(1);
  while (running()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(step, deadline - now));
    // Polling backs off through 1, 2, 4, 8, 16 and 32 ms and stays there; the sleep above is cut
    // to the time left.
    if (step < std::chrono::milliseconds(20)) step *= 2;
  }
  return status_;
}

int ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return 1;
  int st;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  status_ = decode_status(st);
  return *status_;
}

bool ChildProcess::kill(int sig) {
  if (pid_ <= 0 || status_) return false;
  return ::kill(pid_, sig) == 0;
}

RunResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                      const std::string* input, size_t max_output) {
  RunResult r;
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  SpawnOptions opts;
  opts.pipe_stdin = input != nullptr;
  std::string err;
  auto child = ChildProcess::spawn(argv, opts, &err);
  if (!child) {
    r.outcome = RunResult::Outcome::SpawnFailed;
    r.code = 1;
    r.error = err;
    r.duration_ms = elapsed();
    return r;
  }
  if (input) {
    // Small inputs only: written up front, then the pipe is closed.
    const char* p = input->data();
    size_t left = input->size();
    while (left > 0) {
      ssize_t w = ::write(child->stdin_fd(), p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
    child->close_stdin();
  }
  const auto deadline = t0 + limit;
  int out_fd = child->stdout_fd(), err_fd = child->stderr_fd();
  char buf[8192];
  bool timed_out = false;
  while (out_fd >= 0 || err_fd >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    // The cast rounds down, so one is added: with 0.4 ms left poll waits 1 ms instead of spinning
    // on a zero timeout.
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
    pollfd pfd[2];
    int n = 0;
    if (out_fd >= 0) pfd[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) pfd[n++] = {err_fd, POLLIN, 0};
    int pr = ::poll(pfd, n, ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up is read like data, because the pipe may still hold bytes; only a read of 0 or an
      // error retires the descriptor.
      if (!(pfd[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(pfd[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      std::string& dst = pfd[i].fd == out_fd ? r.out : r.err;
      if (got <= 0) {
        (pfd[i].fd == out_fd ? out_fd : err_fd) = -1;
        continue;
      }
      // Output beyond max_output is still read but dropped, so the child does not block on a full
      // pipe. With a limit of 10 and 8 bytes held, a read of 5 adds 2.
      if (dst.size() < max_output)
        dst.append(buf, std::min(static_cast<size_t>(got), max_output - dst.size()));
    }
  }
  // Closed pipes do not prove that the child has exited, so it gets what remains of the same limit
  // to do so.
  if (!timed_out) {
    const auto now = std::chrono::steady_clock::now();
    auto left = deadline > now ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                               : std::chrono::milliseconds(0);
    if (auto st = child->wait_for(left)) {
      r.outcome = RunResult::Outcome::Exited;
      r.code = *st;
      r.duration_ms = elapsed();
      return r;
    }
    timed_out = true;
  }
  r.outcome = RunResult::Outcome::TimedOut;
  r.code = 124;
  // wait() is called only once SIGKILL was delivered; otherwise it could block past the limit, and
  // the reaper thread takes the child.
  if (child->kill(SIGKILL)) {
    child->wait();
  } else {
    child->detach_reaper();
  }
  r.duration_ms = elapsed();
  return r;
}

}  // namespace q72
