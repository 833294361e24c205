// The ceiling of this machine for a single-threaded UDP DNS server: answers
// every datagram with a fixed reply (the query's ID and question, one A
// record) and does nothing else, reading and sending in batches.
//
//   udp_ceiling <ip> <port>
//
// Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int BATCH = 64;
constexpr std::size_t BUF = 1500;
constexpr unsigned char RECORD[] = {0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                                    0x00, 0x3C, 0x00, 0x04, 0x7F, 0x00, 0x00, 0x01};

// The end of the first question, or 0 when there is none.
std::size_t question_end(const unsigned char* m, std::size_t n) {
  std::size_t p = 12;
  while (p < n && m[p] != 0) {
    if ((m[p] & 0xC0) != 0) return 0;
    p += 1 + m[p];
  }
  return p + 5 <= n ? p + 5 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: udp_ceiling <ip> <port>\n");
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (fd < 0 || ::inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("udp_ceiling: bind");
    return 1;
  }
  static std::array<std::array<unsigned char, BUF>, BATCH> in, out;
  std::array<sockaddr_in, BATCH> from{};
  std::array<iovec, BATCH> in_iov{}, out_iov{};
  std::array<mmsghdr, BATCH> in_msg{}, out_msg{};
  for (int i = 0; i < BATCH; ++i) {
    in_iov[i] = {in[i].data(), BUF};
    in_msg[i].msg_hdr.msg_iov = &in_iov[i];
    in_msg[i].msg_hdr.msg_iovlen = 1;
    in_msg[i].msg_hdr.msg_name = &from[i];
  }
  for (;;) {
    for (int i = 0; i < BATCH; ++i) in_msg[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    const int got = ::recvmmsg(fd, in_msg.data(), BATCH, MSG_WAITFORONE, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::perror("udp_ceiling: recvmmsg");
      return 1;
    }
    int ready = 0;
    for (int i = 0; i < got; ++i) {
      const std::size_t n = in_msg[i].msg_len;
      const std::size_t qend = question_end(in[i].data(), n);
      if (qend == 0 || qend + sizeof RECORD > BUF) continue;
      unsigned char* o = out[ready].data();
      std::memcpy(o, in[i].data(), qend);
      o[2] = 0x81;
      o[3] = 0x80;
      o[6] = 0;
      o[7] = 1;
      std::memset(o + 8, 0, 4);
      std::memcpy(o + qend, RECORD, sizeof RECORD);
      out_iov[ready] = {o, qend + sizeof RECORD};
      out_msg[ready].msg_hdr = {};
      out_msg[ready].msg_hdr.msg_iov = &out_iov[ready];
      out_msg[ready].msg_hdr.msg_iovlen = 1;
      out_msg[ready].msg_hdr.msg_name = &from[i];
      out_msg[ready].msg_hdr.msg_namelen = in_msg[i].msg_hdr.msg_namelen;
      ++ready;
    }
    for (int sent = 0; sent < ready;) {
      const int r = ::sendmmsg(fd, out_msg.data() + sent, ready - sent, 0);
      if (r <= 0) break;  // a full send buffer drops the rest, as a server would
      sent += r;
    }
  }
}
