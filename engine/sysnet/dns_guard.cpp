#include "engine/sysnet/dns_guard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/bounded_file_read.h"
#include "common/text_util.h"

namespace q72 {
namespace {

std::string decoded_line(std::string_view raw) { return trim(utf8_sanitize(raw)); }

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
  static constexpr std::string_view MARK = GUARD_ERROR_PREFIX;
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

bool root_process_running(const std::vector<std::string>& argv) {
  namespace fs = std::filesystem;
  constexpr std::size_t MAX_PROC_FILE = 64 * 1024;
  std::string wanted;
  for (const std::string& a : argv) wanted.append(a).push_back('\0');
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const BoundedFileRead cmdline = read_bounded_file(it->path() / "cmdline", MAX_PROC_FILE);
    if (!cmdline || cmdline.data != wanted) continue;
    const BoundedFileRead status = read_bounded_file(it->path() / "status", MAX_PROC_FILE);
    if (!status) continue;
    // "Uid:" real, effective, saved and file-system user ids; a process
    // that has come down from root is not root's any more.
    static constexpr std::string_view UID_FIELD = "\nUid:";
    const std::size_t at = status.data.find(UID_FIELD);
    if (at == std::string::npos) continue;
    const std::size_t from = at + UID_FIELD.size();
    const std::size_t to = std::min(status.data.find('\n', from), status.data.size());
    const auto ids = split_whitespace(std::string_view(status.data).substr(from, to - from));
    if (ids.size() >= 2 && ids[0] == "0" && ids[1] == "0") return true;
  }
  return false;
}

std::string dns_guard_timeout_message(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  return "DNS torvelı " + std::to_string(seconds) + " sn içinde yanıt vermedi; DNS torvelı başlatılamadı.";
}

}  // namespace q72
