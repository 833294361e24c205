#include "q72_root_helper/cli/dns_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/helper_protocol.h"
#include "common/process.h"
#include "common/unique_fd.h"
#include "q72_root_helper/base/firewall_lock.h"
#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/run_cmd.h"
#include "q72_root_helper/cli/dns_redirect.h"
#include "q72_root_helper/cli/guard_input.h"
#include "q72_root_helper/cli/output.h"
#include "q72_root_helper/cli/socket_lookup.h"

namespace q72::root_helper {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* RESOLV_CONF = "/etc/resolv.conf";

// From the end of one check to the next, unless a line brings it forward.
constexpr std::chrono::milliseconds CHECK_INTERVAL{5000};
constexpr std::chrono::milliseconds RETRY_PAUSE{2000};
constexpr int HEALTH_TIMEOUT_S = 3;
// How far the probes of one check may run past their own limits before the
// check counts as not run on time.
constexpr std::chrono::seconds HEALTH_LATE_BY{1};
// For the kernel's answer to one socket lookup, which normally comes before
// the request's send returns.
constexpr std::chrono::milliseconds LOOKUP_LIMIT{1000};
constexpr size_t HEALTH_REPLY_MAX = 512;
constexpr size_t MAX_TEXT_FILE = 16u << 20;

const auto& HEALTH_QUERY = HEALTH_QUERY_MESSAGE;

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

// Root, or the user who ran pkexec (the engine's); pkexec sets the variable
// itself, so the engine's user cannot name anyone else.
bool is_engine_owner(uid_t uid) {
  if (uid == 0) return true;
  const char* env_uid = std::getenv("PKEXEC_UID");
  if (!env_uid) return false;
  uid_t owner = 0;
  const char* end = env_uid + std::strlen(env_uid);
  const auto [at, ec] = std::from_chars(env_uid, end, owner);
  return ec == std::errc() && at == end && at != env_uid && owner == uid;
}

ShieldHolder shield_holder(SocketKind kind) {
  in_addr host{};
  ::inet_pton(AF_INET, SHIELD_HOST, &host);
  const SocketLookup found = lookup_local_socket(kind, host, SHIELD_PORT, LOOKUP_LIMIT);
  switch (found.outcome) {
    case SocketLookup::Outcome::Found:
      return is_engine_owner(found.uid) ? ShieldHolder::Ours : ShieldHolder::NotOurs;
    case SocketLookup::Outcome::Absent:
      return ShieldHolder::NotOurs;
    case SocketLookup::Outcome::Unknown:
      break;
  }
  return ShieldHolder::Unknown;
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
// gone; a resolver that the kernel says is not ours (or not there) is gone
// at once.
//
// Whether the probes get through is up to the shared network stack, which
// other users can fill (connection tracking, the accept queue): a probe the
// kernel drops or refuses proves nothing. The engine's heartbeat on our own
// pipe says its loop turns, and with its socket still ours that is enough.
// Only without recent beats do failed probes mean what they used to.
//
// A check whose probes took well past their limits was not run on time: the
// machine held us up (memory pressure, a suspend), and most likely the
// engine with us, so the silence proves nothing. On a busy laptop that is
// no reason to take the user's filtering away.
//
// A failed lookup is no proof of absence: it is taken as the socket still
// being there, and the probes and beats decide.
Health check_shield(const GuardInput& input) {
  if (udp_shield_holder() == ShieldHolder::NotOurs) return Health::Gone;
  // An answer over TCP counts only from a listener that may be ours.
  const bool tcp_may_be_ours = tcp_shield_holder() != ShieldHolder::NotOurs;
  const auto start = Clock::now();
  if (shield_answers()) return Health::Answering;
  std::chrono::seconds allowed{HEALTH_TIMEOUT_S};
  if (tcp_may_be_ours) {
    if (shield_answers_over_tcp()) return Health::Answering;
    allowed += std::chrono::seconds(HEALTH_TIMEOUT_S);
  }
  if (Clock::now() - start > allowed + HEALTH_LATE_BY) return Health::Unproven;
  if (input.beat_within(GUARD_HEARTBEAT_RECENT)) return Health::Unproven;
  return Health::Gone;
}

// The redirect's changes once the guard is ready: putting back what someone
// else removed (the supervising thread) and the removal at the end (either
// thread: the input's end comes on its own thread). The end wins: after it
// nothing is put back, and a put-back under way is over before the end
// removes it.
class RedirectKeeper {
 public:
  // Puts both rules back (the install starts with removing any that are
  // left); nullopt when the guard is ending.
  std::optional<RedirectInstall> restore() {
    std::lock_guard lk(mu_);
    if (ended_) return std::nullopt;
    const FirewallLock lock = FirewallLock::acquire();
    if (!lock.held()) return RedirectInstall{false, lock.error()};
    return install_dns_redirect();
  }

  // Removes the redirect once; a call while it runs waits for it, and only
  // a removal that threw is tried again.
  //
  // The redirect goes whether or not another helper run lets go of the
  // firewall in time: left behind, it would send the system's DNS to
  // whatever holds 5354 next.
  void end() {
    std::lock_guard lk(mu_);
    ended_ = true;
    if (removed_) return;
    {
      const FirewallLock lock = FirewallLock::acquire();
      remove_dns_redirect();
    }
    flush_resolver_cache();
    removed_ = true;
  }

 private:
  std::mutex mu_;
  bool ended_ = false;
  bool removed_ = false;
};

enum class GuardEnd { Told, ResolverGone, RedirectLost };

// Checks every few seconds (at once when a line comes) that the resolver is
// there and answers and that the redirect is still in place.
GuardEnd supervise(GuardInput& input, RedirectKeeper& keeper) {
  for (auto next = Clock::now() + CHECK_INTERVAL;; next = Clock::now() + CHECK_INTERVAL) {
    if (input.wait_until(next, true) == GuardInput::Wake::Ended) return GuardEnd::Told;
    const Health first = check_shield(input);
    if (first != Health::Answering) {
      if (input.wait_until(Clock::now() + RETRY_PAUSE, false) == GuardInput::Wake::Ended) return GuardEnd::Told;
      const Health retry = check_shield(input);
      // Gone twice, each check on time: the resolver is dead, not slow.
      if (first == Health::Gone && retry == Health::Gone) return GuardEnd::ResolverGone;
    }
    if (input.ended()) return GuardEnd::Told;
    // A firewall reload, or another program, may have taken the rules away
    // while the window still says the system's DNS is filtered.
    if (dns_redirect_state() != RedirectState::Missing) continue;
    const std::optional<RedirectInstall> restored = keeper.restore();
    if (!restored) return GuardEnd::Told;
    if (!restored->ok) {
      // iptables' first line: a status line is one line.
      write_failure(GUARD_REINSTALL_FAILED_TEXT + restored->error.substr(0, restored->error.find('\n')));
      return GuardEnd::RedirectLost;
    }
    flush_resolver_cache();
    write_status(GUARD_RESTORED_LINE);
  }
}

}  // namespace

ShieldHolder udp_shield_holder() { return shield_holder(SocketKind::Udp); }

ShieldHolder tcp_shield_holder() { return shield_holder(SocketKind::TcpListener); }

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
  // Only a socket the kernel says is ours: the redirect must never send the
  // system's DNS to anyone else, nor to a holder we could not make out.
  if (udp_shield_holder() != ShieldHolder::Ours) {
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

  RedirectKeeper keeper;
  // An engine that cannot read the ready line will never close our input on
  // purpose; keeping the redirect then would leave it with nobody to take it
  // away.
  if (!write_status(GUARD_READY_LINE)) {
    keeper.end();
    return 1;
  }
  GuardEnd end = GuardEnd::Told;
  {
    GuardInput input(STDIN_FILENO, signals, [&keeper] {
      try {
        keeper.end();
      } catch (...) {
        // The supervising thread's own end tries once more.
      }
    });
    try {
      end = supervise(input, keeper);
    } catch (...) {
      keeper.end();
      throw;
    }
    keeper.end();
  }
  return end == GuardEnd::RedirectLost ? GUARD_REINSTALL_FAILED : 0;
}

}  // namespace q72::root_helper
