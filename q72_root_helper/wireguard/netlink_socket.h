#pragma once
// The one door to the kernel's generic netlink. Every exchange opens its own
// socket and drops it when done; the interface is this small so the tunnel
// code can be driven by a scripted kernel in tests.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "q72_root_helper/wireguard/netlink_message.h"

namespace q72::root_helper {

// A failed netlink exchange. With an error number, what() reads
// "[Errno N] text", so the number survives into the user's message.
class NetlinkError : public std::runtime_error {
 public:
  explicit NetlinkError(const std::string& message, std::optional<long long> error_number = std::nullopt);
  static NetlinkError from_errno(long long error_number);
  std::optional<long long> error_number() const { return error_number_; }

 private:
  std::optional<long long> error_number_;
};

// The operating system's text for an error number.
std::string system_error_text(long long error_number);

// One open socket. Both calls wait at most the time limit it was opened with
// and throw NetlinkError on any failure, a time-out included.
class NetlinkConnection {
 public:
  virtual ~NetlinkConnection() = default;
  // Sends the whole datagram.
  virtual void send(std::string_view datagram) = 0;
  // One datagram, cut to max_bytes when it is longer.
  virtual Bytes receive(size_t max_bytes) = 0;
};

class NetlinkTransport {
 public:
  virtual ~NetlinkTransport() = default;
  // A fresh NETLINK_GENERIC socket bound to port id 0 (the kernel picks one)
  // and no multicast groups.
  virtual std::unique_ptr<NetlinkConnection> open(std::chrono::milliseconds time_limit) = 0;
};

// The real kernel.
NetlinkTransport& kernel_netlink();

}  // namespace q72::root_helper
