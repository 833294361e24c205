// Plays another local user who keeps the engine's DNS-over-TCP places busy:
//
//   tcp_slot_holder <ip> <port> <connections> <seconds> <suffix>
//
// keeps <connections> connections open, each carrying one query for a fresh
// name under <suffix> (names the test's upstream never answers in time), so
// each one waits on the engine's upstream for as long as the engine lets it.
// A connection that ends (closed by the engine, or answered) is opened again
// after a short pause. Ends after <seconds> and prints how many connections
// it opened. Needs nothing of the engine's code; it is started as another
// user by the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto REOPEN_PAUSE = std::chrono::milliseconds(100);

std::string framed_query(std::uint16_t id, const std::string& name) {
  std::string q{static_cast<char>(id >> 8), static_cast<char>(id & 0xFF), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t dot = name.find('.', start);
    const std::size_t end = dot == std::string::npos ? name.size() : dot;
    q.push_back(static_cast<char>(end - start));
    q.append(name, start, end - start);
    start = end + 1;
  }
  q.push_back(0);
  q += std::string{0, 1, 0, 1};  // A, IN
  return std::string{static_cast<char>(q.size() >> 8), static_cast<char>(q.size() & 0xFF)} + q;
}

struct Holder {
  int fd = -1;
  bool connected = false;
  Clock::time_point reopen_at{};
};

void drop(Holder& h) {
  ::close(h.fd);
  h.fd = -1;
  h.connected = false;
  h.reopen_at = Clock::now() + REOPEN_PAUSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tcp_slot_holder <ip> <port> <connections> <seconds> <suffix>\n");
    return 2;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 2;
  std::vector<Holder> holders(static_cast<std::size_t>(std::atoi(argv[3])));
  const auto end = Clock::now() + std::chrono::seconds(std::atoi(argv[4]));
  const std::string suffix = argv[5];

  unsigned long opened = 0;
  std::vector<pollfd> polls;
  std::vector<std::size_t> owners;
  while (Clock::now() < end) {
    const auto now = Clock::now();
    for (Holder& h : holders) {
      if (h.fd >= 0 || now < h.reopen_at) continue;
      h.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (h.fd < 0) return 1;
      ++opened;
      if (::connect(h.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) drop(h);
    }
    polls.clear();
    owners.clear();
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (holders[i].fd < 0) continue;
      polls.push_back({holders[i].fd, static_cast<short>(holders[i].connected ? POLLIN : POLLOUT), 0});
      owners.push_back(i);
    }
    if (::poll(polls.data(), polls.size(), 20) < 0 && errno != EINTR) return 1;
    for (std::size_t k = 0; k < polls.size(); ++k) {
      Holder& h = holders[owners[k]];
      if (polls[k].revents == 0) continue;
      if (!h.connected) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
          drop(h);
          continue;
        }
        const std::string name = "h" + std::to_string(opened) + "-" + std::to_string(owners[k]) + "." + suffix;
        const std::string q = framed_query(static_cast<std::uint16_t>(opened), name);
        if (::send(h.fd, q.data(), q.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(q.size())) {
          drop(h);
          continue;
        }
        h.connected = true;
        continue;
      }
      // An answer, the end of the stream or an error: this place is lost.
      drop(h);
    }
  }
  for (Holder& h : holders) {
    if (h.fd >= 0) ::close(h.fd);
  }
  std::printf("opened %lu\n", opened);
  return 0;
}
