/*
 * Does the engine's side of the talk with the guard child over its pipes, and searches /proc for
 * another copy's guard. A start waits for the first line here and turns a refusal or a timeout
 * into the message shown. Only after the ready line does the supervisor make both pipe ends
 * non-blocking, which the later line reader and the heartbeat writer rely on to return at once. No
 * state is kept here: an unfinished line lives in the caller's string between calls.
 */
#include "engine/sysnet/dns_guard.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/bounded_file_read.h"
#include "common/text_util.h"

namespace q72 {
namespace {

// Applied to the bytes collected for a line, not to each read's chunk, so a UTF-8 character split
// between two reads is joined before it is decoded.
std::string decoded_line(std::string_view raw) { return trim(utf8_sanitize(raw)); }

}  // namespace

DnsGuardFirstLine read_dns_guard_first_line(int fd, std::chrono::milliseconds limit, size_t max_bytes) {
  using Kind = DnsGuardFirstLine::Kind;
  // Fixed once on the steady clock, so retries and clock changes cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string raw;
  char buf[4096];
  for (;;) {
    const size_t nl = raw.find('\n');
    if (nl != std::string::npos) return {Kind::Line, decoded_line(std::string_view(raw).substr(0, nl))};
    if (raw.size() >= max_bytes) return {Kind::Line, decoded_line(std::string_view(raw).substr(0, max_bytes))};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {Kind::TimedOut, decoded_line(raw)};
    // Rounded up: with 0.4 ms left, rounding down would give poll a zero timeout and spin until
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd pfd{fd, POLLIN, 0};
    // The cap keeps the value within int; a longer wait just takes several rounds, since a poll
    // timeout goes back to the deadline test.
    const int pr = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return {Kind::Failed, std::strerror(errno)};
    }
    if (pr == 0) continue;
    // The size test above keeps this count above zero; a zero-length read would look like a closed
    // pipe.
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
  static constexpr std::string_view MARK = GUARD_ERROR_PREFIX;
  std::string out;
  out.reserve(first_line.size());
  size_t pos = 0;
  for (;;) {
    // The search goes on behind each hit in the input: with the prefix "HATA: ", "HATA: a HATA: b"
    // gives "a b".
    const size_t hit = first_line.find(MARK, pos);
    if (hit == std::string_view::npos) break;
    out.append(first_line.substr(pos, hit - pos));
    pos = hit + MARK.size();
  }
  out.append(first_line.substr(pos));
  if (out.empty()) return std::string(DNS_GUARD_NOT_GRANTED_TEXT);
  return out;
}

std::vector<std::string> read_dns_guard_lines(int fd, std::string& partial, size_t max_bytes) {
  std::vector<std::string> lines;
  char buf[4096];
  size_t taken = 0;
  // Bounds one call even when the guard keeps writing, as the supervisor calls this with its
  // handle lock held.
  while (taken < max_bytes) {
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, max_bytes - taken));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // nothing more now, the end, or a failure: the next call looks again
    taken += static_cast<size_t>(got);
    // Bytes past the cut are dropped until the line end. With a bound of 4, "abcdef" and a line
    // end take two calls and give "abcd".
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        lines.push_back(decoded_line(partial));
        partial.clear();
      } else if (partial.size() < max_bytes) {
        partial.push_back(buf[i]);
      }
    }
  }
  return lines;
}

bool write_guard_heartbeat(int fd) {
  // A write to a pipe whose reader is gone raises SIGPIPE, which would end
  // the engine. It is blocked on this thread for the write, and one that
  // the write raised is taken back before it is unblocked.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  if (::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask) != 0) return false;
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // A SIGPIPE that was pending before the write is not ours to take; standard signals do not
  // queue, so the two could not be told apart afterwards.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  const std::string line = std::string(GUARD_HEARTBEAT_LINE) + "\n";
  ssize_t wrote;
  while ((wrote = ::write(fd, line.data(), line.size())) < 0 && errno == EINTR) {
  }
  if (wrote < 0 && errno == EPIPE && !already_pending) {
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // Shorter than PIPE_BUF, so it goes whole or not at all.
  return wrote == static_cast<ssize_t>(line.size());
}

bool root_process_running(const std::vector<std::string>& argv) {
  namespace fs = std::filesystem;
  constexpr std::size_t MAX_PROC_FILE = 64 * 1024;
  struct stat own_net {};
  if (::stat("/proc/self/ns/net", &own_net) != 0) return false;
  std::string wanted;
  // The kernel ends each argument in cmdline with a NUL, so building the same form compares
  // argument boundaries too: "a", "b" does not match "a b".
  for (const std::string& a : argv) wanted.append(a).push_back('\0');
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const BoundedFileRead cmdline = read_bounded_file(it->path() / "cmdline", MAX_PROC_FILE);
    // A process may end between the listing and this read; a failed read just passes it over.
    if (!cmdline || cmdline.data != wanted) continue;
    const BoundedFileRead status = read_bounded_file(it->path() / "status", MAX_PROC_FILE);
    if (!status) continue;
    // "Uid:" real, effective, saved and file-system user ids; a process
    // that has come down from root is not root's any more.
    static constexpr std::string_view UID_FIELD = "\nUid:";
    // The leading newline ties the match to the start of a line.
    const std::size_t at = status.data.find(UID_FIELD);
    if (at == std::string::npos) continue;
    const std::size_t from = at + UID_FIELD.size();
    // Without a line end, find gives npos, the largest value, so the minimum falls back to the end
    // of the data.
    const std::size_t to = std::min(status.data.find('\n', from), status.data.size());
    const auto ids = split_whitespace(std::string_view(status.data).substr(from, to - from));
    if (ids.size() < 2 || ids[0] != "0" || ids[1] != "0") continue;
    struct stat net {};
    if (::stat((it->path() / "ns" / "net").c_str(), &net) != 0) continue;
    // An inode number is unique only within its device, so both must match to mean the same
    // namespace.
    if (net.st_dev == own_net.st_dev && net.st_ino == own_net.st_ino) return true;
  }
  return false;
}

std::string dns_guard_timeout_message(std::chrono::milliseconds limit) {
  // Rounded up, so 1500 ms reads as 2 and a wait under a second never reads as 0.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  return "DNS torvelı " + std::to_string(seconds) + " sn içinde yanıt vermedi; DNS torvelı başlatılamadı.";
}

}  // namespace q72
