/*
 * Carries generic-netlink datagrams between the helper and the kernel over a raw socket.
 * kernel_netlink() returns the shared transport, whose open() makes a new socket with its time
 * limits set and already bound, ready for send() and receive(). Failed system calls leave as
 * NetlinkError, built from errno through from_errno() and system_error_text().
 */
#include "q72_root_helper/wireguard/netlink_socket.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "common/unique_fd.h"

namespace q72::root_helper {
namespace {

std::string with_number(const std::string& message, std::optional<long long> n) {
  if (!n) return message;
  return "[Errno " + std::to_string(*n) + "] " + message;
}

// Error of a blocking call; a time limit that ran out reads as a time-out.
NetlinkError call_error(int e) {
  // A socket whose SO_RCVTIMEO or SO_SNDTIMEO runs out reports EAGAIN, which would read as "try
  // again" to the user.
  if (e == EAGAIN || e == EWOULDBLOCK) return NetlinkError::from_errno(ETIMEDOUT);
  return NetlinkError::from_errno(e);
}

class NetlinkSocket final : public NetlinkConnection {
 public:
  explicit NetlinkSocket(std::chrono::milliseconds limit) {
    fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
    if (!fd_) throw NetlinkError::from_errno(errno);
    timeval tv{};
    // A negative limit counts as zero and so ends up as the 1 microsecond set below. A limit of
    // 1500 ms becomes 1 s and 500000 microseconds.
    const auto ms = limit.count() < 0 ? 0 : limit.count();
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    // A zero timeval would mean "wait for ever".
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
      throw NetlinkError::from_errno(errno);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
      throw NetlinkError::from_errno(errno);
  }

  void send(std::string_view datagram) override {
    while (true) {
      const ssize_t n = ::send(fd_.get(), datagram.data(), datagram.size(), 0);
      // A signal that interrupts the call is no failure; nothing was sent, so the same datagram
      // goes out again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw call_error(errno);
      // The rest of a datagram can't follow in a second call, because the kernel would take it for
      // a new message; a short count is therefore an error.
      if (static_cast<size_t>(n) != datagram.size()) throw NetlinkError::from_errno(EMSGSIZE);
      return;
    }
  }

  Bytes receive(size_t max_bytes) override {
    // recv() writes straight into the string, so it must have its full size beforehand; it shrinks
    // to the received count afterwards.
    Bytes buf(max_bytes, '\0');
    while (true) {
      const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw call_error(errno);
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
  }

 private:
  UniqueFd fd_;
};

class KernelNetlink final : public NetlinkTransport {
 public:
  std::unique_ptr<NetlinkConnection> open(std::chrono::milliseconds time_limit) override {
    return std::make_unique<NetlinkSocket>(time_limit);
  }
};

}  // namespace

NetlinkError::NetlinkError(const std::string& message, std::optional<long long> error_number)
    : std::runtime_error(with_number(message, error_number)), error_number_(error_number) {}

NetlinkError NetlinkError::from_errno(long long error_number) {
  return NetlinkError(system_error_text(error_number), error_number);
}

std::string system_error_text(long long error_number) {
  // A kernel reply can carry any 32-bit code; negating the smallest leaves int.
  if (error_number < INT_MIN || error_number > INT_MAX) return "Unknown error " + std::to_string(error_number);
  // The range check above makes this cast lossless.
  return std::error_code(static_cast<int>(error_number), std::generic_category()).message();
}

NetlinkTransport& kernel_netlink() {
  // Created on the first call and shared from then on; it holds no fields, so connections opened
  // through it have nothing in common.
  static KernelNetlink kernel;
  return kernel;
}

}  // namespace q72::root_helper
