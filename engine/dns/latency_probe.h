#pragma once
// Timing a TCP connection set-up to a resolver, for the self-test's DNS
// latency. Only the connection is timed: no TLS, no query, no data.
#include <chrono>
#include <optional>
#include <string>

namespace q72 {

inline constexpr int LATENCY_PROBE_PORT = 443;
inline constexpr std::chrono::milliseconds LATENCY_PROBE_TIMEOUT{1200};
// Starting best time; nothing at or above it counts as measured.
inline constexpr double LATENCY_PROBE_NOTHING_MS = 999.0;

// Milliseconds from socket creation to an established connection to
// ip:port, or no value when the connection was refused, unreachable or not
// made within `timeout`. Throws std::system_error when the socket cannot be
// created or given its time-out.
std::optional<double> time_tcp_connect_ms(const std::string& ip, int port,
                                          std::chrono::milliseconds timeout = LATENCY_PROBE_TIMEOUT);

// `ms` to the nearest tenth of its exact value, a tie to the even digit.
double round_to_tenth(double ms);

}  // namespace q72
