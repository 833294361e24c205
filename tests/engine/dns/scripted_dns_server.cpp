/*
 * Implements a DNS server that plays back scripted bytes, and the helpers that build replies for
 * it. One thread polls a stop pipe and the open sockets, records each query, asks the script what
 * to send and sends it. Queries are handled one after another, so a delay or a silent TCP
 * connection holds up everything behind it. The thread shares the query list under a mutex and the
 * counters as atomics; the destructor writes to the pipe, joins the thread and only then closes
 * the descriptors.
 */
#include "tests/engine/dns/scripted_dns_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "engine/dns/dns_message.h"

namespace q72test {
namespace {

int bound_socket(const std::string& ip, unsigned short port, int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) throw std::runtime_error("bad ip " + ip);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    throw std::runtime_error("bind " + ip + ":" + std::to_string(port) + " failed: " + std::to_string(errno));
  }
  if (type == SOCK_STREAM) ::listen(fd, 16);
  return fd;
}

// Waits up to `ms` for `fd` to become readable; false when stopped or timed out.
bool wait_readable(int fd, int stop_fd, int ms) {
  // The stop pipe is watched together with the socket, so a wait ends as soon as the server is
  // destroyed.
  pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  const int n = ::poll(p, 2, ms);
  // Stopping wins over data. A hang-up also counts as readable, and the recv() that follows then
  // reports the end.
  return n > 0 && p[1].revents == 0 && p[0].revents != 0;
}

// Sleeps `ms`, returning false early when the server is stopping.
bool pause_or_stop(int stop_fd, std::chrono::milliseconds ms) {
  if (ms.count() <= 0) return true;
  pollfd p{stop_fd, POLLIN, 0};
  // Poll serves as a sleep that can be interrupted: 0 means that the full time passed, anything
  // else that the stop pipe woke it.
  return ::poll(&p, 1, static_cast<int>(ms.count())) == 0;
}

// TCP may deliver a message in pieces, so this reads until `n` bytes are there. The 5 s limit
// applies to each wait, not to the whole read.
bool read_exact(int fd, int stop_fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (!wait_readable(fd, stop_fd, 5000)) return false;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// The length goes first in network byte order: 300 bytes give 0x01 0x2C. Two bytes can express at
// most 65535.
std::string tcp_frame(const std::string& msg) {
  std::string out{static_cast<char>(msg.size() >> 8), static_cast<char>(msg.size() & 0xFF)};
  return out + msg;
}

std::string reply_to(const std::string& query, unsigned flags) {
  const auto q = q72::parse_dns_question(query);
  std::string out = query.substr(0, 2);
  out.push_back(static_cast<char>(flags >> 8));
  out.push_back(static_cast<char>(flags & 0xFF));
  // One question and no records. The explicit length is needed because the literal contains zero
  // bytes, which would end a C string.
  out += std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
  // Copies the question as it was sent, letter case included, and drops whatever follows it, such
  // as an EDNS record.
  if (!q.empty()) out += query.substr(12, q.question_end_idx - 12);
  return out;
}

std::string a_reply_to(const std::string& query, unsigned char a, unsigned char b, unsigned char c,
                       unsigned char d) {
  std::string out = reply_to(query);
  out[7] = 1;  // ANCOUNT
  // C0 0C points to the name at offset 12, right behind the header. Then come type A, class IN,
  // TTL 0x012C = 300 and an address length of 4.
  out += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x01\x2C\x00\x04", 12);
  out += std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
  return out;
}

// The sockets are bound before the thread starts, so a client may send as soon as the constructor
// returns; the kernel queues what arrives early.
ScriptedDnsServer::ScriptedDnsServer(std::string ip, DnsScript udp, DnsScript tcp, unsigned short port)
    : udp_script_(std::move(udp)), tcp_script_(std::move(tcp)) {
  if (::pipe2(stop_fd_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (udp_script_) udp_fd_ = bound_socket(ip, port, SOCK_DGRAM);
  if (tcp_script_) tcp_fd_ = bound_socket(ip, port, SOCK_STREAM);
  thread_ = std::thread([this] { loop(); });
}

ScriptedDnsServer::~ScriptedDnsServer() {
  (void)!::write(stop_fd_[1], "x", 1);
  thread_.join();
  for (int fd : {udp_fd_, tcp_fd_, stop_fd_[0], stop_fd_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

// Returns a copy, since the server thread may append while the caller reads.
std::vector<std::string> ScriptedDnsServer::queries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queries_;
}

void ScriptedDnsServer::record(const std::string& q) {
  std::lock_guard<std::mutex> lock(mu_);
  queries_.push_back(q);
}

void ScriptedDnsServer::loop() {
  for (;;) {
    // A transport without a script keeps descriptor -1, which poll() ignores.
    pollfd p[3] = {{stop_fd_[0], POLLIN, 0}, {udp_fd_, POLLIN, 0}, {tcp_fd_, POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents) return;
    if (udp_fd_ >= 0 && (p[1].revents & POLLIN)) {
      // Larger than any UDP datagram, so no query is cut.
      char buf[65536];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(udp_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      const std::string q(buf, static_cast<std::size_t>(n));
      record(q);
      for (const auto& r : udp_script_(q, udp_count_++)) {
        // Delays add up: each counts from the previous reply, not from the arrival of the query.
        if (!pause_or_stop(stop_fd_[0], r.delay)) return;
        ::sendto(udp_fd_, r.bytes.data(), r.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
    if (tcp_fd_ >= 0 && (p[2].revents & POLLIN)) {
      const int fd = ::accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve_tcp(fd);
      ::close(fd);
    }
  }
}

// Serves one query per connection. Returning makes loop() close it, which is how a script can end
// a stream in the middle of a message.
void ScriptedDnsServer::serve_tcp(int fd) {
  char prefix[2];
  if (!read_exact(fd, stop_fd_[0], prefix, 2)) return;
  // The bytes go through unsigned char, as a plain char of 0x80 or more could be negative and
  // spoil the length.
  const std::size_t len = (std::size_t{static_cast<unsigned char>(prefix[0])} << 8) |
                          static_cast<unsigned char>(prefix[1]);
  std::string q(len, '\0');
  if (!read_exact(fd, stop_fd_[0], q.data(), len)) return;
  record(q);
  const auto replies = tcp_script_(q, tcp_count_++);
  if (replies.empty()) {
    // A silent server: hold the connection until the client gives up.
    char sink[512];
    while (wait_readable(fd, stop_fd_[0], 10000) && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    return;
  }
  for (const auto& r : replies) {
    if (!pause_or_stop(stop_fd_[0], r.delay)) return;
    // MSG_NOSIGNAL turns a client that has already left into an error return; otherwise SIGPIPE
    // would end the test program.
    if (::send(fd, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL) < 0) return;
  }
}

}  // namespace q72test
