#pragma once
// Which socket holds a local IPv4 address, and whose it is, in the kernel's
// own words: one exact socket-diagnostics lookup (NETLINK_SOCK_DIAG, no
// dump). The kernel finds the socket by its hash, so the answer costs the
// same however many sockets other users hold, and only the kernel can write
// it: a reply from anyone else is never read as one.
#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace q72::root_helper {

enum class SocketKind {
  Udp,          // the UDP socket a datagram to the address would reach
  TcpListener,  // the TCP socket listening on the address
};

struct SocketLookup {
  enum class Outcome {
    Found,    // `uid` owns it
    Absent,   // the kernel says there is none (ENOENT)
    Unknown,  // no answer in time, a cut-off or unexpected one, any other error: proves nothing
  };
  Outcome outcome = Outcome::Unknown;
  uid_t uid = 0;
};

// `address` in network byte order, `port` in host byte order. Waits at most
// `limit` for the kernel's answer.
SocketLookup lookup_local_socket(SocketKind kind, in_addr address, std::uint16_t port,
                                 std::chrono::milliseconds limit);

}  // namespace q72::root_helper
