/*
 * Sets up a second network namespace that lives as long as a sleeping child process, and joins it
 * to the caller's by a veth pair. The constructor waits until the child has left the caller's
 * namespace, then moves one end of the pair over by the child's pid. The peer is reached through
 * the child's /proc entry: commands by nsenter, sockets by setns. The child must therefore stay
 * alive while the object is in use.
 */
#include "tests/q72_root_helper/peer_netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/sandbox_env.h"

namespace q72test {
namespace {

// The link text carries the namespace's inode, as in net:[4026531840], so equal texts mean the
// same namespace. An unreadable path gives an empty string.
std::string netns_id(const std::string& path) {
  char buf[64] = {};
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

unsigned socket_address(const std::string& ip, int port, sockaddr_storage& out, const char* scope) {
  out = sockaddr_storage{};
  if (ip.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&out);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, ip.c_str(), &a6->sin6_addr);
    // An unknown interface name gives index 0, which leaves the address without a scope.
    if (scope) a6->sin6_scope_id = ::if_nametoindex(scope);
    return sizeof *a6;
  }
  auto* a4 = reinterpret_cast<sockaddr_in*>(&out);
  a4->sin_family = AF_INET;
  a4->sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &a4->sin_addr);
  return sizeof *a4;
}

PeerNamespace::PeerNamespace(const std::string& local_if, const std::string& local_cidr,
                             const std::string& peer_if, const std::string& peer_cidr)
    : local_if_(local_if) {
  require_sandbox();
  q72::SpawnOptions opts;
  opts.capture_stdout = false;
  opts.capture_stderr = false;
  std::string err;
  auto holder = q72::ChildProcess::spawn({"unshare", "--net", "--", "sleep", "3600"}, opts, &err);
  if (!holder) throw std::runtime_error("unshare: " + err);
  holder_ = std::move(*holder);
  ns_path_ = "/proc/" + std::to_string(holder_.pid()) + "/ns/net";
  const std::string own = netns_id("/proc/self/ns/net");
  // Right after the spawn the child still shares our namespace, until unshare has done its work.
  // This waits at most 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && (netns_id(ns_path_).empty() || netns_id(ns_path_) == own); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (netns_id(ns_path_) == own) throw std::runtime_error("peer namespace did not come up");

  // A leftover link of this name would make the add below fail.
  run({"ip", "link", "del", local_if});
  run_ok({"ip", "link", "add", local_if, "type", "veth", "peer", "name", peer_if});
  // Changing namespace takes an interface down and drops its addresses, so the peer end is
  // configured only after the move.
  run_ok({"ip", "link", "set", peer_if, "netns", std::to_string(holder_.pid())});
  run_ok({"ip", "addr", "add", local_cidr, "dev", local_if});
  run_ok({"ip", "link", "set", local_if, "up"});
  run_in_peer({"ip", "link", "set", "lo", "up"});
  run_in_peer({"ip", "addr", "add", peer_cidr, "dev", peer_if});
  run_in_peer({"ip", "link", "set", peer_if, "up"});
}

PeerNamespace::~PeerNamespace() {
  // Deleting one end of a veth pair removes the other as well.
  run({"ip", "link", "del", local_if_});
  holder_.kill(SIGKILL);
  holder_.wait();
}

std::vector<std::string> PeerNamespace::in_peer(const std::vector<std::string>& cmd) const {
  std::vector<std::string> out = {"nsenter", "--net=" + ns_path_, "--"};
  out.insert(out.end(), cmd.begin(), cmd.end());
  return out;
}

void PeerNamespace::run_in_peer(const std::vector<std::string>& cmd) const { run_ok(in_peer(cmd)); }

// Failures leave the thread as text in `error`, because an exception escaping a thread function
// would end the process. The socket keeps the namespace it was made in, so the caller can use it
// from its own.
q72::UniqueFd PeerNamespace::tcp_listener(const std::string& ip, int port) const {
  q72::UniqueFd result;
  std::string error;
  // A thread's network namespace is its own: the socket is made in the peer's.
  std::thread([&] {
    q72::UniqueFd ns(::open(ns_path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!ns || ::setns(ns.get(), CLONE_NEWNET) != 0) {
      error = "setns";
      return;
    }
    sockaddr_storage a{};
    const socklen_t len = socket_address(ip, port, a);
    q72::UniqueFd s(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s || ::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), len) != 0 || ::listen(s.get(), 8) != 0) {
      error = "bind " + ip;
      return;
    }
    result = std::move(s);
  }).join();
  if (!result) throw std::runtime_error("peer listener: " + error);
  return result;
}

}  // namespace q72test
