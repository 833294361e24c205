// Plays another local user who fills the kernel's UDP socket table:
//
//   udp_hoard <count> <port> <seconds>
//
// binds <count> UDP sockets to <port> on loopback addresses other than
// 127.0.0.1 (127.0.0.2 upwards), so each sits in the same slot of the
// kernel's table as a listener on 127.0.0.1:<port>, and is listed before it,
// then prints "ready <count>" and holds them for <seconds> (or until its
// standard input closes, when it is a pipe). Its descriptor limit must allow
// <count>: the test raises it (prlimit) before dropping to the other user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: udp_hoard <count> <port> <seconds>\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const int seconds = std::atoi(argv[3]);

  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);

  long bound = 0;
  // 127.0.0.2 upwards, skipping .0 and .255 of each last byte.
  std::uint32_t host = (127u << 24) | 2u;
  while (bound < count) {
    if ((host & 0xFF) == 0 || (host & 0xFF) == 255) {
      ++host;
      continue;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      std::fprintf(stderr, "udp_hoard: socket after %ld: %s\n", bound, std::strerror(errno));
      return 1;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(host++);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd);
      continue;
    }
    ++bound;
  }
  std::printf("ready %ld\n", bound);
  std::fflush(stdout);

  struct stat in{};
  const bool piped = ::fstat(STDIN_FILENO, &in) == 0 && S_ISFIFO(in.st_mode);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int n = ::poll(&p, piped ? 1 : 0, 1000);
    if (n > 0) {
      char buf[64];
      if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  return 0;
}
