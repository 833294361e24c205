// Time from starting a DNS server to its first correct answer: starts the
// program, asks it for an A record over UDP every millisecond and stops at
// the first reply to that query whose last four bytes are the expected
// address. Prints the milliseconds, then ends the program (SIGTERM, reaped).
//
//   first_answer <ip> <port> <qname> <expected-ipv4> <limit-ms> -- program args...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<unsigned char> make_query(const std::string& name, uint16_t id) {
  std::vector<unsigned char> q = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), 0x01, 0x00,
                                  0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<unsigned char>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  q.push_back(0);
  q.insert(q.end(), {0, 1, 0, 1});
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8 || std::strcmp(argv[6], "--") != 0) {
    std::fprintf(stderr, "usage: first_answer <ip> <port> <qname> <expected-ipv4> <limit-ms> -- program args...\n");
    return 2;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  unsigned char want[4];
  if (::inet_pton(AF_INET, argv[1], &to.sin_addr) != 1 || ::inet_pton(AF_INET, argv[4], want) != 1) {
    std::fprintf(stderr, "first_answer: bad address\n");
    return 2;
  }
  const std::string qname = argv[3];
  const auto limit = std::chrono::milliseconds(std::atoi(argv[5]));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[7], nullptr, nullptr, argv + 7, environ) != 0) {
    std::perror("first_answer: spawn");
    return 1;
  }
  uint16_t id = 1;
  bool ok = false;
  while (std::chrono::steady_clock::now() - t0 < limit) {
    const auto q = make_query(qname, ++id);
    ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1) <= 0) continue;
    unsigned char r[1500];
    for (;;) {
      const ssize_t n = ::recv(fd, r, sizeof r, MSG_DONTWAIT);
      if (n < 0) break;
      // An answer to an older query counts too: the server is answering.
      if (n >= 16 && (r[2] & 0x80) && r[7] >= 1 && std::memcmp(r + n - 4, want, 4) == 0) ok = true;
    }
    if (ok) break;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ::kill(pid, SIGTERM);
  int st = 0;
  for (int i = 0; i < 300 && ::waitpid(pid, &st, WNOHANG) == 0; ++i) ::usleep(10000);
  if (::waitpid(pid, &st, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
  if (!ok) {
    std::printf("timeout\n");
    return 1;
  }
  std::printf("%.1f\n", ms);
  return 0;
}
