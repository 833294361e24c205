#pragma once
// A second network namespace, joined to the test's own by a veth pair, for
// peers that must sit "outside" the host under test.
#include <sys/socket.h>

#include <string>
#include <vector>

#include "common/process.h"
#include "common/unique_fd.h"

namespace q72test {

// ip:port as a socket address, IPv4 or IPv6 by the text; `scope` names the
// link of a link-local IPv6 address. The length to pass with it is returned.
unsigned socket_address(const std::string& ip, int port, sockaddr_storage& out, const char* scope = nullptr);

class PeerNamespace {
 public:
  // Creates veth `local_if` (here, `local_cidr`) <-> `peer_if` (there, `peer_cidr`),
  // both up, and brings the peer's loopback up.
  PeerNamespace(const std::string& local_if, const std::string& local_cidr, const std::string& peer_if,
                const std::string& peer_cidr);
  ~PeerNamespace();
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  // `cmd` prefixed so it runs inside the peer namespace.
  std::vector<std::string> in_peer(const std::vector<std::string>& cmd) const;
  void run_in_peer(const std::vector<std::string>& cmd) const;
  // A listening TCP socket bound to ip:port (IPv4 or IPv6) inside the peer
  // namespace.
  q72::UniqueFd tcp_listener(const std::string& ip, int port) const;

 private:
  std::string ns_path_;
  std::string local_if_;
  q72::ChildProcess holder_;
};

}  // namespace q72test
