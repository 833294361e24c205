/*
 * Answers DNS queries from one background thread, in the way the mode chosen at construction asks
 * for. The sockets are bound before the thread starts, so a query sent as soon as the constructor
 * returns is queued, not refused. The thread polls the UDP socket, the TCP listener and a pipe
 * whose first byte ends it. Both transports build their message with reply_for, but differ in
 * framing and in the modes that keep them silent.
 */
#include "tests/q72_root_helper/stub_resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace q72test {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// End of the question section, or 0 when the query is malformed.
size_t question_end(const std::string& q) {
  // The question starts after the 12-byte header. For a.test the labels move i from 12 to 14 to
  // 19, where the zero byte is; that byte plus type and class end the section at 24.
  size_t i = 12;
  while (i < q.size()) {
    const auto len = static_cast<unsigned char>(q[i]);
    if (len == 0) return i + 5 <= q.size() ? i + 5 : 0;
    // Such a length byte marks a compression pointer, which is not followed here.
    if (len >= 0xC0) return 0;
    i += 1 + len;
  }
  return 0;
}

// The two seconds apply to each wait for more bytes, not to the whole read. End of stream before n
// bytes counts as failure.
bool read_exact(int fd, char* p, size_t n) {
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, 2000) <= 0) return false;
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

StubResolver::StubResolver(Mode mode, uid_t owner) : mode_(mode) {
  // The socket's owner is the creating thread's file-system user id.
  const int prev = ::setfsuid(owner);
  udp_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  tcp_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::setfsuid(static_cast<uid_t>(prev));
  // Checked only after the user id is restored, so a throw cannot leave the thread with the other
  // one.
  must(bool(udp_), "udp socket");
  must(bool(tcp_), "tcp socket");
  const int one = 1;
  ::setsockopt(udp_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(tcp_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = loopback(5354);
  must(::bind(udp_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0, "bind udp 5354");
  must(::bind(tcp_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0, "bind tcp 5354");
  must(::listen(tcp_.get(), 8) == 0, "listen");
  if (mode_ == Mode::AnswerFromElsewhere) {
    other_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in o = loopback(5355);
    must(::bind(other_.get(), reinterpret_cast<const sockaddr*>(&o), sizeof o) == 0, "bind udp 5355");
  }
  int p[2];
  must(::pipe2(p, O_CLOEXEC) == 0, "pipe");
  stop_r_.reset(p[0]);
  stop_w_.reset(p[1]);
  thread_ = std::thread([this] { loop(); });
}

StubResolver::~StubResolver() { stop(); }

// A second call, such as the destructor's after an explicit stop, finds the thread already joined
// and returns. The sockets are closed only after the join, because the loop polls and reads them
// until then.
void StubResolver::stop() {
  if (!thread_.joinable()) return;
  (void)!::write(stop_w_.get(), "x", 1);
  thread_.join();
  udp_.reset();
  tcp_.reset();
  other_.reset();
}

std::string StubResolver::last_udp_query() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_udp_query_;
}

std::string StubResolver::reply_for(const std::string& query) const {
  const size_t qend = question_end(query);
  if (qend == 0) return {};
  std::string r = query.substr(0, 2);
  // XOR with a non-zero value always changes the byte, for example 0x12 to 0x48. Indexing is fine
  // here: a non-zero qend means the query is at least 17 bytes long.
  if (mode_ == Mode::WrongId) r[0] = static_cast<char>(r[0] ^ 0x5a);
  // The length is given because the literal contains zero bytes, where a plain conversion would
  // stop. With the two ID bytes this makes the 12-byte header.
  r += std::string("\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 10);
  r += query.substr(12, qend - 12);
  r += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
  in_addr ip{};
  ::inet_pton(AF_INET, STUB_ANSWER_IP, &ip);
  r.append(reinterpret_cast<const char*>(&ip), 4);
  return r;
}

// Handles one query per connection, on the loop's own thread, so UDP waits meanwhile. Returning
// without a reply makes the caller close the connection.
void StubResolver::serve_tcp(int conn) {
  unsigned char len[2];
  if (!read_exact(conn, reinterpret_cast<char*>(len), 2)) return;
  // DNS over TCP puts a big-endian length first: bytes 0x01 0x2c announce 300 bytes.
  std::string q(static_cast<size_t>(len[0] << 8 | len[1]), '\0');
  if (!read_exact(conn, q.data(), q.size())) return;
  ++tcp_queries_;
  if (mode_ == Mode::Hung || silent_) return;
  const std::string r = reply_for(q);
  if (r.empty()) return;
  std::string framed;
  framed += static_cast<char>(r.size() >> 8);
  framed += static_cast<char>(r.size() & 0xff);
  framed += r;
  (void)!::send(conn, framed.data(), framed.size(), MSG_NOSIGNAL);
}

void StubResolver::loop() {
  while (true) {
    pollfd p[3] = {{udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}, {stop_r_.get(), POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the sockets, so waiting queries cannot delay a stop.
    if (p[2].revents) return;
    if (p[0].revents & POLLIN) {
      char buf[4096];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = ::recvfrom(udp_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) {
        const std::string q(buf, static_cast<size_t>(n));
        {
          std::lock_guard<std::mutex> lock(mu_);
          last_udp_query_ = q;
        }
        // Counted after the query is stored, so whoever sees the new count also finds this query,
        // or a later one, in last_udp_query(). Unanswered queries count too.
        ++udp_queries_;
        // BusyUdp is silent here but not in serve_tcp, so a client that retries over TCP gets its
        // answer.
        const bool silent = mode_ == Mode::BusyUdp || mode_ == Mode::Hung || silent_;
        const std::string r = silent ? std::string() : reply_for(q);
        // The reply itself is correct in this mode; just its source port, 5355, gives it away.
        const int out = mode_ == Mode::AnswerFromElsewhere ? other_.get() : udp_.get();
        if (!r.empty())
          ::sendto(out, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&from), fl);
      }
    }
    if (p[1].revents & POLLIN) {
      q72::UniqueFd conn(::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn) serve_tcp(conn.get());
    }
  }
}

}  // namespace q72test
