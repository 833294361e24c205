#include "tests/support/dns_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/unique_fd.h"

namespace q72test {
namespace {

using Clock = std::chrono::steady_clock;

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

struct Reader {
  const std::string& w;
  size_t pos = 0;
  bool ok = true;

  uint8_t u8() {
    if (pos + 1 > w.size()) return fail8();
    return static_cast<uint8_t>(w[pos++]);
  }
  uint16_t u16() {
    const uint16_t hi = u8();
    return static_cast<uint16_t>(hi << 8 | u8());
  }
  uint8_t fail8() {
    ok = false;
    pos = w.size();
    return 0;
  }
  // A name, following compression pointers with a hop limit.
  std::string name() {
    std::string out;
    size_t p = pos;
    bool jumped = false;
    for (int hops = 0; hops < 64; ++hops) {
      if (p >= w.size()) break;
      const auto len = static_cast<uint8_t>(w[p]);
      if (len == 0) {
        if (!jumped) pos = p + 1;
        return out;
      }
      if ((len & 0xc0) == 0xc0) {
        if (p + 1 >= w.size()) break;
        const size_t target = static_cast<size_t>(len & 0x3f) << 8 | static_cast<uint8_t>(w[p + 1]);
        if (!jumped) pos = p + 2;
        jumped = true;
        p = target;
        continue;
      }
      if (p + 1 + len > w.size()) break;
      if (!out.empty()) out += '.';
      out.append(w, p + 1, len);
      p += 1 + len;
    }
    fail8();
    return out;
  }
};

bool make_address(const std::string& ip, uint16_t port, sockaddr_storage* ss, socklen_t* len) {
  std::memset(ss, 0, sizeof *ss);
  auto* v4 = reinterpret_cast<sockaddr_in*>(ss);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *len = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(ss);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    *len = sizeof *v6;
    return true;
  }
  return false;
}

q72::UniqueFd connected_socket(const std::string& ip, uint16_t port, int type,
                               std::chrono::milliseconds limit) {
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!make_address(ip, port, &ss, &len)) throw std::invalid_argument("not an IP address: " + ip);
  q72::UniqueFd fd(::socket(ss.ss_family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) == 0) return fd;
  if (errno != EINPROGRESS) return {};
  pollfd p{fd.get(), POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
  int err = 0;
  socklen_t el = sizeof err;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) return {};
  return fd;
}

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads exactly n bytes before the deadline; false on EOF, error or time-out.
bool read_exact(int fd, char* buf, size_t n, Clock::time_point deadline) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms_left(deadline)) != 1) return false;
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const std::string& data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, ms_left(deadline)) != 1) return false;
    const ssize_t w = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) return false;
    sent += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::string dns_query(uint16_t id, const std::string& name, uint16_t qtype) {
  std::string out;
  put16(out, id);
  put16(out, 0x0100);  // RD
  put16(out, 1);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  std::istringstream labels(name);
  std::string label;
  while (std::getline(labels, label, '.')) {
    if (label.empty()) continue;
    if (label.size() > 63) throw std::invalid_argument("label too long: " + label);
    out.push_back(static_cast<char>(label.size()));
    out += label;
  }
  out.push_back('\0');
  put16(out, qtype);
  put16(out, 1);  // IN
  return out;
}

DnsReply parse_dns_reply(const std::string& wire) {
  DnsReply r;
  Reader in{wire};
  r.id = in.u16();
  const uint16_t flags = in.u16();
  r.is_response = (flags & 0x8000) != 0;
  r.rcode = flags & 0x000f;
  const uint16_t qd = in.u16();
  r.answer_count = in.u16();
  in.u16();
  in.u16();
  for (uint16_t i = 0; i < qd && in.ok; ++i) {
    const std::string q = in.name();
    if (i == 0) r.question = q;
    in.u16();
    in.u16();
  }
  for (uint16_t i = 0; i < r.answer_count && in.ok; ++i) {
    in.name();
    const uint16_t type = in.u16();
    in.u16();
    in.u16();
    in.u16();  // TTL
    const uint16_t rdlen = in.u16();
    if (!in.ok || in.pos + rdlen > wire.size()) {
      in.ok = false;
      break;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (type == QTYPE_A && rdlen == 4 && ::inet_ntop(AF_INET, wire.data() + in.pos, text, sizeof text))
      r.addresses.emplace_back(text);
    if (type == QTYPE_AAAA && rdlen == 16 &&
        ::inet_ntop(AF_INET6, wire.data() + in.pos, text, sizeof text))
      r.addresses.emplace_back(text);
    in.pos += rdlen;
  }
  r.parsed = in.ok;
  return r;
}

std::string udp_exchange(const std::string& ip, uint16_t port, const std::string& message,
                         std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  q72::UniqueFd fd = connected_socket(ip, port, SOCK_DGRAM, limit);
  if (!fd) return {};
  if (::send(fd.get(), message.data(), message.size(), 0) < 0) return {};
  std::string buf(65535, '\0');
  while (true) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, ms_left(deadline)) != 1) return {};
    const ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return {};  // ECONNREFUSED: nobody on that port yet
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
}

std::string tcp_exchange(const std::string& ip, uint16_t port, const std::string& message,
                         std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  q72::UniqueFd fd = connected_socket(ip, port, SOCK_STREAM, limit);
  if (!fd) return {};
  std::string framed;
  put16(framed, static_cast<uint16_t>(message.size()));
  framed += message;
  if (!write_all(fd.get(), framed, deadline)) return {};
  char len[2];
  if (!read_exact(fd.get(), len, 2, deadline)) return {};
  const size_t n = static_cast<size_t>(static_cast<uint8_t>(len[0])) << 8 | static_cast<uint8_t>(len[1]);
  std::string reply(n, '\0');
  if (!read_exact(fd.get(), reply.data(), n, deadline)) return {};
  return reply;
}

bool tcp_listening(const std::string& ip, uint16_t port) {
  sockaddr_storage want;
  socklen_t want_len = 0;
  const bool any = ip.empty();
  if (!any && !make_address(ip, port, &want, &want_len)) throw std::invalid_argument("not an IP address: " + ip);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const bool v6 = std::strcmp(table, "/proc/net/tcp6") == 0;
    if (!any && (want.ss_family == AF_INET6) != v6) continue;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      if (!(f >> slot >> local >> remote >> state) || state != "0A") continue;  // 0A: LISTEN
      const auto colon = local.find(':');
      if (colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      if (any) return true;
      // The kernel prints each 32-bit word of the address in host order.
      const std::string hex = local.substr(0, colon);
      if (!v6 && hex.size() == 8) {
        const auto word = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        const auto& a = reinterpret_cast<const sockaddr_in&>(want).sin_addr.s_addr;
        if (word == a || word == 0) return true;
      }
      if (v6 && hex.size() == 32) {
        in6_addr addr{};
        for (int i = 0; i < 4; ++i) {
          const auto word = static_cast<uint32_t>(std::stoul(hex.substr(static_cast<size_t>(i) * 8, 8), nullptr, 16));
          std::memcpy(reinterpret_cast<char*>(&addr) + i * 4, &word, 4);
        }
        const auto& a = reinterpret_cast<const sockaddr_in6&>(want).sin6_addr;
        if (std::memcmp(&addr, &a, sizeof addr) == 0 || IN6_IS_ADDR_UNSPECIFIED(&addr)) return true;
      }
    }
  }
  return false;
}

}  // namespace q72test
