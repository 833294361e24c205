/*
 * Blocking IPv4 stream sockets are opened here and driven byte by byte, with failures reported
 * through return values. A test connects with tcp_connect, writes with send_all, wrapping the
 * message in tcp_frame where the protocol wants a length, and collects the reply with read_for. No
 * state is kept between calls.
 */
#include "tests/support/local_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace q72test {

q72::UniqueFd tcp_connect(const std::string& ip, uint16_t port) {
  q72::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (!fd || ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return {};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer into an
    // error, where SIGPIPE would end the test.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ReadResult read_for(int fd, std::size_t want, std::chrono::milliseconds limit) {
  ReadResult r;
  // The deadline is fixed once, so a peer that trickles bytes cannot extend it.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (r.data.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - r.data.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.data.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

std::string tcp_frame(std::string_view message) {
  std::string out;
  // High byte first: 300 bytes give 0x01 0x2C.
  out.push_back(static_cast<char>((message.size() >> 8) & 0xFF));
  out.push_back(static_cast<char>(message.size() & 0xFF));
  out.append(message);
  return out;
}

}  // namespace q72test
