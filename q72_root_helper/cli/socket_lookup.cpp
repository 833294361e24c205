#include "q72_root_helper/cli/socket_lookup.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/unique_fd.h"

namespace q72::root_helper {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = SocketLookup::Outcome;

// Far more than one reply takes (we ask for no extensions); a longer one is
// cut off, and a cut-off answer proves nothing.
constexpr size_t REPLY_MAX = 8192;

std::uint32_t next_sequence() {
  static std::atomic<std::uint32_t> sequence{0};
  return ++sequence;
}

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

Request lookup_request(SocketKind kind, in_addr address, std::uint16_t port, std::uint32_t sequence) {
  Request r{};
  r.header.nlmsg_len = sizeof r;
  r.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  r.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  r.header.nlmsg_seq = sequence;
  r.body.sdiag_family = AF_INET;
  r.body.sdiag_protocol = kind == SocketKind::Udp ? IPPROTO_UDP : IPPROTO_TCP;
  r.body.idiag_states = ~0u;
  r.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // The UDP lookup takes the addresses the other way round ("src and dst
  // are swapped for historical reasons"): the socket's own address goes in
  // dst, the would-be sender (anyone: 0.0.0.0:0) in src. TCP takes its
  // listener's address as src.
  if (kind == SocketKind::Udp) {
    r.body.id.idiag_dst[0] = address.s_addr;
    r.body.id.idiag_dport = htons(port);
  } else {
    r.body.id.idiag_src[0] = address.s_addr;
    r.body.id.idiag_sport = htons(port);
  }
  return r;
}

// What one message of the kernel's answer says; nullopt for one that is not
// about our request.
std::optional<SocketLookup> read_message(const nlmsghdr& h, SocketKind kind, std::uint16_t port,
                                         std::uint32_t sequence) {
  if (h.nlmsg_seq != sequence) return std::nullopt;
  const auto* payload = reinterpret_cast<const unsigned char*>(NLMSG_DATA(&h));
  const size_t payload_len = h.nlmsg_len - NLMSG_HDRLEN;
  if (h.nlmsg_type == NLMSG_ERROR) {
    nlmsgerr err{};
    if (payload_len < sizeof err) return SocketLookup{};
    std::memcpy(&err, payload, sizeof err);
    if (err.error == 0) return std::nullopt;  // an acknowledgement, no answer yet
    return SocketLookup{err.error == -ENOENT ? Outcome::Absent : Outcome::Unknown, 0};
  }
  if (h.nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
  inet_diag_msg msg{};
  if (payload_len < sizeof msg) return SocketLookup{};
  std::memcpy(&msg, payload, sizeof msg);
  // Anything but the socket we asked for is an answer we do not understand.
  if (msg.idiag_family != AF_INET || msg.id.idiag_sport != htons(port)) return SocketLookup{};
  if (kind == SocketKind::TcpListener && msg.idiag_state != TCP_LISTEN) return SocketLookup{};
  return SocketLookup{Outcome::Found, static_cast<uid_t>(msg.idiag_uid)};
}

}  // namespace

SocketLookup lookup_local_socket(SocketKind kind, in_addr address, std::uint16_t port,
                                 std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
  if (!fd) return {};
  const std::uint32_t sequence = next_sequence();
  const Request request = lookup_request(kind, address, port, sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  while ((sent = ::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                          sizeof kernel)) < 0 &&
         errno == EINTR) {
  }
  if (sent != static_cast<ssize_t>(sizeof request)) return {};

  alignas(nlmsghdr) unsigned char buf[REPLY_MAX];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    sockaddr_nl from{};
    iovec iov{buf, sizeof buf};
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd.get(), &mh, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0 || (mh.msg_flags & MSG_TRUNC)) return {};
    // Another process can send to our port too; only the kernel's word counts.
    if (mh.msg_namelen != sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0) continue;
    int len = static_cast<int>(got);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (const auto answer = read_message(*h, kind, port, sequence)) return *answer;
    }
  }
}

}  // namespace q72::root_helper
