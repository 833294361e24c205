/*
 * Times blocking TCP connects to the selected profile's two resolver addresses and keeps the
 * faster one, rounded to a tenth of a millisecond. The probes run one after the other, so two
 * silent addresses cost about twice the time-out.
 */
#include "engine/dns/latency_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/unique_fd.h"
#include "engine/dns/resolver.h"

namespace q72 {

std::optional<double> time_tcp_connect_ms(const std::string& ip, int port, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::system_error(errno, std::generic_category(), "socket");
  // A blocking connect gives up after the send time-out.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1200 ms becomes 1 s and 200,000 µs. A time-out of zero would mean no limit to the kernel.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    throw std::system_error(errno, std::generic_category(), "setsockopt");
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  // Text that is not a dotted IPv4 address counts as no measurement, just like a refused
  // connection.
  if (::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double round_to_tenth(double ms) {
  // printf rounds the exact binary value, ties to even; a multiply-and-round
  // would round the already rounded product instead.
  char text[64];
  // 0.25 gives 0.2, an exact tie; 0.35 is stored slightly below its decimal value and gives 0.3,
  // though 0.35 * 10 rounds to 3.5 first.
  std::snprintf(text, sizeof text, "%.1f", ms);
  return std::strtod(text, nullptr);
}

double Resolver::measure_upstream_latency() {
  const DnsProfile& profile = selected_dns_profile(config_);
  double best = LATENCY_PROBE_NOTHING_MS;
  for (const std::string& ip : {profile.primary_ip, profile.secondary_ip}) {
    const auto ms = time_tcp_connect_ms(ip, LATENCY_PROBE_PORT);
    if (ms && *ms < best) best = *ms;
  }
  // When neither address answered in time, the earlier measurement stays and is returned again.
  if (best < LATENCY_PROBE_NOTHING_MS) last_latency_ms_ = round_to_tenth(best);
  return last_latency_ms_;
}

}  // namespace q72
