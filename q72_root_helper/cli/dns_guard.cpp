#include "q72_root_helper/cli/dns_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/helper_protocol.h"
#include "common/process.h"
#include "common/text_util.h"
#include "common/unique_fd.h"
#include "q72_root_helper/base/firewall_lock.h"
#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/run_cmd.h"
#include "q72_root_helper/cli/dns_redirect.h"
#include "q72_root_helper/cli/output.h"

namespace q72::root_helper {
namespace {

constexpr const char* RESOLV_CONF = "/etc/resolv.conf";
constexpr const char* PROC_NET_UDP = "/proc/net/udp";
constexpr const char* PROC_NET_TCP = "/proc/net/tcp";
// The state column of a listening TCP socket.
constexpr const char* TCP_LISTEN_STATE = "0A";

constexpr int INPUT_WAIT_MS = 5000;
constexpr int RETRY_PAUSE_MS = 2000;
constexpr int HEALTH_TIMEOUT_S = 3;
// How far the probes of one check may run past their own limits before the
// check counts as not run on time.
constexpr std::chrono::seconds HEALTH_LATE_BY{1};
constexpr size_t HEALTH_REPLY_MAX = 512;
constexpr size_t MAX_TEXT_FILE = 16u << 20;

const auto& HEALTH_QUERY = HEALTH_QUERY_MESSAGE;

// The listener's address as the kernel's socket tables write a local one:
// the address as the 32-bit word it is stored in, then the port, both in hex
// ("0100007F:14EA" on this byte order).
const std::string& listener_key() {
  static const std::string key = [] {
    in_addr host{};
    ::inet_pton(AF_INET, SHIELD_HOST, &host);
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(host.s_addr),
                  static_cast<unsigned>(SHIELD_PORT));
    return std::string(text);
  }();
  return key;
}

// Empty text when the file is missing or unreadable.
std::string read_text_file(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string text;
  char buf[8192];
  while (text.size() < MAX_TEXT_FILE) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

void flush_resolver_cache() { run_cmd({"resolvectl", "flush-caches"}); }

bool write_status(const std::string& line) { return write_stdout(line + "\n"); }
void write_failure(const std::string& why) { write_status(GUARD_ERROR_PREFIX + why); }

// A socket in the kernel table at `path` bound to 127.0.0.1:5354, owned by
// root or by the user who ran pkexec (the engine's); with `state`, only one
// in that state.
bool owned_socket_in_table(const char* path, const char* state) {
  const char* env_uid = std::getenv("PKEXEC_UID");
  const std::string owner = env_uid ? env_uid : "0";
  const std::string table = read_text_file(path);
  size_t pos = table.find('\n');  // skip the column header
  while (pos != std::string::npos && pos < table.size()) {
    const size_t start = pos + 1;
    const size_t end = table.find('\n', start);
    const auto fields =
        split_whitespace(std::string_view(table).substr(start, end == std::string::npos ? std::string::npos : end - start));
    pos = end;
    if (fields.size() < 8) continue;
    if (fields[1] != listener_key() || (state && fields[3] != state)) continue;
    if (fields[7] == owner || fields[7] == "0") return true;
  }
  return false;
}

// Waits for `events` on `fd` until `deadline`; false when it passes first.
bool wait_until(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "poll");
    if (n > 0) return true;
  }
}

enum class Health { Answering, Gone, Unproven };

// Busy or dead. A flood fills the UDP socket's queue, and our probe is
// dropped with the rest of what does not fit, while the engine works
// through the queue as fast as it can; its TCP listener runs on the same
// loop and still answers. Only when the resolver answers on neither is it
// gone; a resolver that is no longer bound is gone at once.
//
// A check whose probes took well past their limits was not run on time: the
// machine held us up (memory pressure, a suspend), and most likely the
// engine with us, so the silence proves nothing. On a busy laptop that is
// no reason to take the user's filtering away.
Health check_shield() {
  if (!shield_listening()) return Health::Gone;
  const auto start = std::chrono::steady_clock::now();
  if (shield_answers()) return Health::Answering;
  std::chrono::seconds allowed{HEALTH_TIMEOUT_S};
  if (shield_tcp_listening()) {
    if (shield_answers_over_tcp()) return Health::Answering;
    allowed += std::chrono::seconds(HEALTH_TIMEOUT_S);
  }
  const bool late = std::chrono::steady_clock::now() - start > allowed + HEALTH_LATE_BY;
  return late ? Health::Unproven : Health::Gone;
}

// The signals that end the guard are taken out of normal delivery and read
// from a descriptor, so they end supervision through the same clean-up as end
// of input. They stay blocked until the process ends: a second signal during
// the clean-up must not cut it short. Children get the default mask back when
// they start.
class TerminationSignals {
 public:
  TerminationSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &set_, nullptr);
    fd_.reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) throw std::system_error(errno, std::generic_category(), "signalfd");
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  int fd() const { return fd_.get(); }

  // True when a termination signal arrived within `ms`.
  bool wait(int ms) const {
    pollfd p{fd_.get(), POLLIN, 0};
    while (true) {
      const int n = ::poll(&p, 1, ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category(), "poll");
      return n > 0;
    }
  }

 private:
  sigset_t set_{};
  UniqueFd fd_;
};

enum class InputEvent { Quiet, Line, Closed, Signal };

// Waits on the raw descriptor: a line already sitting in a stdio buffer would
// otherwise leave the descriptor quiet while input is pending.
InputEvent wait_for_input(const TerminationSignals& signals) {
  pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
  int n;
  while ((n = ::poll(p, 2, INPUT_WAIT_MS)) < 0 && errno == EINTR) {
  }
  if (n < 0) throw std::system_error(errno, std::generic_category(), "poll");
  if (p[1].revents) return InputEvent::Signal;
  if (n == 0) return InputEvent::Quiet;
  if (p[0].revents & POLLNVAL) throw std::runtime_error("standard input is not open");
  char buf[4096];
  ssize_t got;
  while ((got = ::read(STDIN_FILENO, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  if (got < 0 && errno == EAGAIN) return InputEvent::Quiet;
  if (got < 0) throw std::system_error(errno, std::generic_category(), "read stdin");
  return got == 0 ? InputEvent::Closed : InputEvent::Line;
}

void supervise(const TerminationSignals& signals) {
  while (true) {
    switch (wait_for_input(signals)) {
      case InputEvent::Closed:
      case InputEvent::Signal:
        return;
      case InputEvent::Quiet:
      case InputEvent::Line:
        break;
    }
    const Health first = check_shield();
    if (first == Health::Answering) continue;
    if (signals.wait(RETRY_PAUSE_MS)) return;
    const Health retry = check_shield();
    if (retry == Health::Answering) continue;
    // Gone twice, each check on time: the resolver is dead, not slow.
    if (first == Health::Gone && retry == Health::Gone) return;
  }
}

// The redirect goes whether or not another helper run lets go of the
// firewall in time: left behind, it would send the system's DNS to whatever
// holds 5354 next.
void remove_redirect_and_flush() {
  {
    const FirewallLock lock = FirewallLock::acquire();
    remove_dns_redirect();
  }
  flush_resolver_cache();
}

}  // namespace

bool shield_listening() { return owned_socket_in_table(PROC_NET_UDP, nullptr); }

bool shield_tcp_listening() { return owned_socket_in_table(PROC_NET_TCP, TCP_LISTEN_STATE); }

bool shield_answers() {
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) throw std::system_error(errno, std::generic_category(), "health socket");
  timeval tv{HEALTH_TIMEOUT_S, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(SHIELD_PORT);
  ::inet_pton(AF_INET, SHIELD_HOST, &addr.sin_addr);
  // Connected, so the kernel delivers only datagrams from the resolver itself.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (::send(sock.get(), HEALTH_QUERY.data(), HEALTH_QUERY.size(), 0) != static_cast<ssize_t>(HEALTH_QUERY.size()))
    return false;
  unsigned char reply[HEALTH_REPLY_MAX];
  ssize_t n;
  while ((n = ::recv(sock.get(), reply, sizeof reply, 0)) < 0 && errno == EINTR) {
  }
  return n >= 2 && reply[0] == HEALTH_QUERY[0] && reply[1] == HEALTH_QUERY[1];
}

bool shield_answers_over_tcp() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HEALTH_TIMEOUT_S);
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) throw std::system_error(errno, std::generic_category(), "health socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(SHIELD_PORT);
  ::inet_pton(AF_INET, SHIELD_HOST, &addr.sin_addr);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return false;
    if (!wait_until(sock.get(), POLLOUT, deadline)) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  // RFC 1035 framing: the length as two bytes, big-endian, then the message.
  unsigned char framed[2 + HEALTH_QUERY_SIZE] = {0, static_cast<unsigned char>(HEALTH_QUERY_SIZE)};
  std::copy(HEALTH_QUERY.begin(), HEALTH_QUERY.end(), framed + 2);
  size_t sent = 0;
  while (sent < sizeof framed) {
    const ssize_t n = ::send(sock.get(), framed + sent, sizeof framed - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_until(sock.get(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  // The length prefix and the message ID are all we look at.
  unsigned char head[4];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::recv(sock.get(), head + got, sizeof head - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_until(sock.get(), POLLIN, deadline)) return false;
    } else {
      return false;  // closed, or an error
    }
  }
  const size_t length = static_cast<size_t>(head[0]) << 8 | head[1];
  return length >= 2 && head[2] == HEALTH_QUERY[0] && head[3] == HEALTH_QUERY[1];
}

int dns_guard() {
  const TerminationSignals signals;

  const std::string resolv = read_text_file(RESOLV_CONF);
  if (resolv.find(std::string("nameserver ") + STUB_DNS) == std::string::npos) {
    write_failure("Bu sistem systemd-resolved (127.0.0.53) kullanmıyor; DNS torvelı bu dağıtımda desteklenmiyor.");
    return GUARD_NO_STUB_RESOLVER;
  }
  if (find_program("iptables").empty()) {
    write_failure("iptables bulunamadı (sudo apt install iptables).");
    return GUARD_NO_IPTABLES;
  }
  if (!shield_listening()) {
    write_failure(GUARD_NO_RESOLVER_TEXT);
    return GUARD_RESOLVER_NOT_LISTENING;
  }
  RedirectInstall installed;
  {
    const FirewallLock lock = FirewallLock::acquire();
    installed = lock.held() ? install_dns_redirect() : RedirectInstall{false, lock.error()};
  }
  if (!installed.ok) {
    write_failure("yönlendirme kurulamadı: " + installed.error);
    return GUARD_INSTALL_FAILED;
  }
  flush_resolver_cache();

  // An engine that cannot read the ready line will never close our input on
  // purpose; keeping the redirect then would leave it with nobody to take it
  // away.
  if (!write_status(GUARD_READY_LINE)) {
    remove_redirect_and_flush();
    return 1;
  }
  try {
    supervise(signals);
  } catch (...) {
    remove_redirect_and_flush();
    throw;
  }
  remove_redirect_and_flush();
  return 0;
}

}  // namespace q72::root_helper
