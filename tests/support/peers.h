#pragma once
// Real protocol peers started inside the test's network namespace: the
// public resolvers are played by dnsdist (DoH) and dnsmasq (plain DNS) on the
// resolvers' own addresses, added to lo, with certificates of a test CA.
// Everything here expects the sandbox launcher's namespaces.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace q72test {

// Adds the address to lo (IPv4 as /32, IPv6 as /128); adding it again is a
// no-op. Throws when it cannot be added.
void add_lo_address(const std::string& ip);

// ---- certificates (openssl CLI, P-256 keys) --------------------------------

struct TestCa {
  std::filesystem::path dir, cert, key;  // cert: <dir>/ca.pem, key: <dir>/ca.key
};
// A fresh CA in dir. A second CA made the same way is the way to get a leaf
// that the first one's trust does not accept (an "untrusted" server).
TestCa make_test_ca(const std::filesystem::path& dir, const std::string& common_name = "Q72 Test CA");

struct LeafCert {
  std::filesystem::path cert, key;  // <dir>/<name>.pem, <dir>/<name>.key
};
// A server certificate signed by ca, valid from now for a year, with the
// given subjectAltName entries (IP:… and DNS:…) and serverAuth usage.
LeafCert make_leaf_cert(const TestCa& ca, const std::filesystem::path& dir,
                        const std::vector<std::string>& ip_sans, const std::vector<std::string>& dns_sans,
                        const std::string& name = "leaf");

// Points SSL_CERT_FILE at the CA, so OpenSSL's default verify paths (and
// libcurl through CURLOPT_CAINFO) trust it for the rest of the process.
void set_ssl_cert_file(const TestCa& ca);

// ---- files of the private mount table --------------------------------------

// Mounts src (file or folder) over target. /etc and /run are private layers
// in the sandbox, so a missing target there is created first; elsewhere the
// target must exist. Refuses outside a private mount namespace.
void bind_file(const std::filesystem::path& src, const std::filesystem::path& target);
// Undoes bind_file (the topmost mount on target).
void unbind_file(const std::filesystem::path& target);

// ---- processes --------------------------------------------------------------

using ReadyCheck = std::function<bool()>;
// Something listens on ip:port over TCP (no connection is opened).
ReadyCheck tcp_ready(const std::string& ip, uint16_t port);
// A DNS query sent to ip:port over UDP gets any reply.
ReadyCheck udp_dns_ready(const std::string& ip, uint16_t port);
// All of them pass.
ReadyCheck all_ready(std::vector<ReadyCheck> checks);

// A local port free for both TCP and UDP on 127.0.0.1 (for control sockets).
uint16_t free_local_port();

// A long-running program of the test. The destructor (and stop) ends it by
// PID — SIGTERM, then SIGKILL after a short grace — together with the
// children it forked, and reaps it. Its PID goes to $HOME/.q72-pids so the
// sandbox launcher kills it should the test die first. Its stdout and stderr
// are kept (the last 256 KiB) for failure messages.
class PeerProcess {
 public:
  explicit PeerProcess(std::string name = "peer");
  ~PeerProcess();
  PeerProcess(PeerProcess&&) noexcept;
  PeerProcess& operator=(PeerProcess&&) noexcept;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv (no shell) and returns once ready() passes. Throws
  // std::runtime_error, with the program's output, when it ends first or is
  // not ready within the limit (then it is stopped). A running one is stopped
  // first.
  void start(const std::vector<std::string>& argv, const ReadyCheck& ready,
             std::chrono::milliseconds limit = std::chrono::seconds(10));
  void stop();
  bool running();
  pid_t pid() const;
  std::string output() const;
  const std::string& name() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// ---- dnsdist as a DoH server ------------------------------------------------

struct DnsdistOptions {
  std::vector<std::string> listen_ips = {"1.1.1.1"};  // DoH on <ip>:<port> for each
  uint16_t port = 443;
  std::string path = "/dns-query";
  // Every query not caught by extra_lua is answered with these addresses
  // (A for IPv4 ones, AAAA for IPv6 ones) …
  std::vector<std::string> spoof = {"93.184.216.34"};
  // … unless an upstream "ip:port" is given: then it is forwarded there.
  std::string upstream;
  // The certificate served; by default a leaf of the CA for the listen IPs
  // and these host names (a test reaching the peer by name binds an
  // /etc/hosts that points the name at a listen IP).
  std::vector<std::string> dns_names;
  std::optional<LeafCert> leaf;
  int idle_timeout_s = 0;  // 0: dnsdist's own (30 s)
  // Lua lines placed before the default action, e.g.
  // addAction(QNameRule('blocked.test.'), RCodeAction(DNSRCode.NXDOMAIN))
  std::string extra_lua;
};

// Counters of the DoH frontends since the last start, summed over all of them.
struct DohStats {
  uint64_t connections = 0;  // TCP connections accepted (TLS or not)
  uint64_t http1_queries = 0;
  uint64_t http2_queries = 0;
  uint64_t post_queries = 0;
  uint64_t get_queries = 0;
  uint64_t valid_responses = 0;
};

class DnsdistPeer {
 public:
  // Adds the listen IPs to lo and starts dnsdist. Throws when it does not come up.
  explicit DnsdistPeer(const TestCa& ca, DnsdistOptions options = {});
  ~DnsdistPeer();
  DnsdistPeer(const DnsdistPeer&) = delete;
  DnsdistPeer& operator=(const DnsdistPeer&) = delete;

  // stop() ends the process, so every open client connection breaks; start()
  // brings it back on the same addresses and certificate with fresh counters.
  void start();
  void stop();
  void restart();
  bool running();

  DohStats doh_stats();
  uint64_t doh_connections() { return doh_stats().connections; }
  // Runs one Lua statement on dnsdist's console and returns what it printed.
  std::string console(const std::string& lua);

  const LeafCert& leaf() const { return leaf_; }
  const DnsdistOptions& options() const { return options_; }
  std::string url(const std::string& ip = "") const;  // https://<ip>/dns-query
  pid_t pid() const { return process_.pid(); }
  std::string output() const { return process_.output(); }

 private:
  DnsdistOptions options_;
  std::filesystem::path dir_, config_;
  LeafCert leaf_;
  uint16_t control_port_ = 0, plain_port_ = 0;
  PeerProcess process_;
};

// ---- dnsmasq as a plain DNS server -------------------------------------------

struct DnsRecord {
  std::string name;     // "example.test": that exact name only
  std::string address;  // IPv4 gives an A record, IPv6 an AAAA record
};

struct PlainDnsOptions {
  std::vector<std::string> listen_ips = {"9.9.9.9"};
  uint16_t port = 53;
  std::vector<DnsRecord> records;  // several records of one name are all served
  int ttl = 60;
  // Every other name gets NXDOMAIN; when false, REFUSED (no upstream).
  bool nxdomain_for_others = true;
  std::vector<std::string> extra_args;  // more dnsmasq options
};

class PlainDnsPeer {
 public:
  // Adds the listen IPs to lo and starts dnsmasq on UDP and TCP.
  explicit PlainDnsPeer(PlainDnsOptions options = {});
  ~PlainDnsPeer();
  PlainDnsPeer(const PlainDnsPeer&) = delete;
  PlainDnsPeer& operator=(const PlainDnsPeer&) = delete;

  void start();
  void stop();
  void restart();
  bool running();

  const PlainDnsOptions& options() const { return options_; }
  pid_t pid() const { return process_.pid(); }
  std::string output() const { return process_.output(); }

 private:
  PlainDnsOptions options_;
  PeerProcess process_;
};

}  // namespace q72test
