#pragma once
// A raw TCP client for talking to the engine's local servers byte by byte:
// half-closes, partial frames, idle connections, oversized requests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace q72test {

// A connected socket to ip:port, or an empty one when the connect failed.
q72::UniqueFd tcp_connect(const std::string& ip, uint16_t port);
bool send_all(int fd, std::string_view data);

struct ReadResult {
  std::string data;
  bool closed = false;  // the peer closed (end of stream or reset)
};
// Reads until `want` bytes have arrived, the peer closes or `limit` passes.
ReadResult read_for(int fd, std::size_t want, std::chrono::milliseconds limit);

// The two-byte length prefix of DNS over TCP in front of `message`.
std::string tcp_frame(std::string_view message);

}  // namespace q72test
