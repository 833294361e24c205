#pragma once
// Proves that a freshly configured tunnel carries traffic before anything is
// routed into it: real TCP connections through the device for a full tunnel,
// the peer's handshake and receive counter for a split one.
#include <chrono>
#include <string>

#include "q72_root_helper/wireguard/netlink_socket.h"

namespace q72::root_helper {

// The probe's idea of time, so tests can run its window without waiting.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::steady_clock::duration d) = 0;
};
MonotonicClock& steady_monotonic_clock();

inline constexpr const char* PROBE_RULE_PREF = "29960";
inline constexpr auto PROBE_CONNECT_TIME_LIMIT = std::chrono::milliseconds(2200);
inline constexpr auto PROBE_HANDSHAKE_WINDOW = std::chrono::milliseconds(2200);
inline constexpr auto PROBE_HANDSHAKE_PAUSE = std::chrono::milliseconds(250);

// Points table 51820's default route at `iface`, routes packets from `wg_ip`
// into that table with a temporary rule (gone again on every way out, the
// route stays), then probes. Only a failure to make a socket or a name that
// is not ASCII is thrown; every connection error just fails that target.
bool probe_tunnel_connectivity(NetlinkTransport& netlink, MonotonicClock& clock, long long family_id,
                                const std::string& iface, const std::string& wg_ip, bool full_tunnel);

}  // namespace q72::root_helper
