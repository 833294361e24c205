#pragma once
// A DNS client of the test harness's own, independent of the product's DNS
// code, so a test can check the product against it and probe the peers.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace q72test {

inline constexpr uint16_t QTYPE_A = 1;
inline constexpr uint16_t QTYPE_AAAA = 28;

// One question with recursion desired, in wire form.
std::string dns_query(uint16_t id, const std::string& name, uint16_t qtype = QTYPE_A);

struct DnsReply {
  bool parsed = false;  // header, question and answer section read in full
  uint16_t id = 0;
  bool is_response = false;
  int rcode = -1;
  std::string question;                // "example.com" (no final dot)
  uint16_t answer_count = 0;
  std::vector<std::string> addresses;  // A and AAAA answers, as text
};
DnsReply parse_dns_reply(const std::string& wire);

// Sends one datagram and returns the first reply, empty when none came within
// the limit or the port refused. IPv4 or IPv6 literal.
std::string udp_exchange(const std::string& ip, uint16_t port, const std::string& message,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// One DNS exchange over TCP (two-byte length prefix), empty on any failure.
std::string tcp_exchange(const std::string& ip, uint16_t port, const std::string& message,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// True when a socket of this namespace listens on ip:port over TCP (read from
// /proc/net/tcp*, so the check itself opens no connection a peer would count).
// An empty ip matches any listening address.
bool tcp_listening(const std::string& ip, uint16_t port);

}  // namespace q72test
