/*
 * Sends test traffic through a configured tunnel and reports whether the far side answered. It
 * first points a separate routing table at the interface and adds a rule that steers packets from
 * the tunnel address there; both kinds of probe run while that rule stands. A full tunnel must
 * complete a TCP connection to one of two public addresses, a split one must show a handshake or
 * received bytes. The handshake wait runs on the caller's clock, the connection wait on the real
 * one.
 */
#include "q72_root_helper/wireguard/connectivity_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/unique_fd.h"
#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/run_cmd.h"
#include "q72_root_helper/wireguard/tunnel_constants.h"
#include "q72_root_helper/wireguard/wg_handshake.h"

namespace q72::root_helper {
namespace {

// Tried in order; one that answers is enough, so a single unreachable host does not fail the
// tunnel.
const char* const FULL_TUNNEL_TARGETS[] = {"1.1.1.1", "9.9.9.9"};
constexpr uint16_t FULL_TUNNEL_PORT = 443;

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::steady_clock::duration d) override { std::this_thread::sleep_for(d); }
};

// The temporary rule must not outlive the probe, whatever ends it.
struct ProbeRuleGuard {
  // Destructors are noexcept and this one may run while another exception unwinds, so an escaping
  // error would end the process.
  ~ProbeRuleGuard() {
    try {
      run_cmd({"ip", "-4", "rule", "del", "pref", PROBE_RULE_PREF});
    } catch (...) {
    }
  }
};

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Waits for a non-blocking connect to finish; true when it did.
bool connect_within(int fd, const sockaddr_in& to, std::chrono::milliseconds limit) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Worked out afresh on each turn, so signals that interrupt poll cannot stretch the limit. The
    // cast rounds down: less than a millisecond left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A refused connection also wakes poll, so only SO_ERROR tells success from failure.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    return err == 0;
  }
}

bool tcp_through_device(const std::string& iface, const std::string& wg_ip, const char* target) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) throw_errno("socket");
  const std::string dev = iface + '\0';
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, dev.data(), static_cast<socklen_t>(dev.size())) != 0)
    return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, wg_ip.c_str(), &local.sin_addr) != 1) return false;
  // Port 0 lets the kernel choose one. The fixed source address is what makes the temporary "from"
  // rule match these packets.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(FULL_TUNNEL_PORT);
  ::inet_pton(AF_INET, target, &to.sin_addr);
  return connect_within(fd.get(), to, PROBE_CONNECT_TIME_LIMIT);
}

bool handshake_seen(NetlinkTransport& netlink, MonotonicClock& clock, long long family_id, const std::string& iface) {
  // If the queries take no time, the counters are read at 0, 250, and so on up to 2000 ms, nine
  // times; the sleep after that ends at 2250, past the window.
  const auto deadline = clock.now() + PROBE_HANDSHAKE_WINDOW;
  while (clock.now() < deadline) {
    const HandshakeCounters c = wg_netlink_get_handshake(netlink, family_id, iface);
    if (c.last_handshake_s > 0 || c.rx_bytes > 0) return true;
    clock.sleep_for(PROBE_HANDSHAKE_PAUSE);
  }
  return false;
}

}  // namespace

MonotonicClock& steady_monotonic_clock() {
  static SteadyClock clock;
  return clock;
}

bool probe_tunnel_connectivity(NetlinkTransport& netlink, MonotonicClock& clock, long long family_id,
                                const std::string& iface, const std::string& wg_ip, bool full_tunnel) {
  // "replace" also works when an earlier probe has left its route, as happens when several
  // endpoints are tried in turn.
  run_cmd({"ip", "-4", "route", "replace", "0.0.0.0/0", "dev", iface, "table", WG_TABLE_ID});
  // Clears a rule left at this preference; having none is normal, so the result is not looked at.
  run_cmd({"ip", "-4", "rule", "del", "pref", PROBE_RULE_PREF});
  run_cmd({"ip", "-4", "rule", "add", "from", wg_ip, "lookup", WG_TABLE_ID, "pref", PROBE_RULE_PREF});
  const ProbeRuleGuard guard;

  if (!full_tunnel) return handshake_seen(netlink, clock, family_id, iface);
  for (char c : iface)
    if (static_cast<unsigned char>(c) >= 0x80) throw std::invalid_argument("arayüz adı ASCII değil");
  for (const char* target : FULL_TUNNEL_TARGETS)
    if (tcp_through_device(iface, wg_ip, target)) return true;
  return false;
}

}  // namespace q72::root_helper
