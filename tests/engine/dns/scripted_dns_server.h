#pragma once
// A raw DNS server for tests that need answers no real server gives: forged,
// cut, late or missing replies. It listens on <ip>:<port> over UDP and TCP
// (port 53 only inside the sandbox) and answers each query from a script.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace q72test {

struct ScriptedReply {
  std::chrono::milliseconds delay{0};  // before these bytes are sent
  std::string bytes;                   // UDP: one datagram; TCP: raw stream bytes (frame them yourself)
};

// Called with the query and its number (0 for the first of that transport).
using DnsScript = std::function<std::vector<ScriptedReply>(const std::string& query, int n)>;

// A TCP reply framed with its 2-byte length.
std::string tcp_frame(const std::string& msg);
// A response to `query`: its ID and question, the given flag bytes and no records.
std::string reply_to(const std::string& query, unsigned flags = 0x8180);
// The same with one A record (TTL 300) for the question.
std::string a_reply_to(const std::string& query, unsigned char a, unsigned char b, unsigned char c,
                       unsigned char d);

class ScriptedDnsServer {
 public:
  // An empty script leaves that transport closed (UDP: port unreachable,
  // TCP: connection refused).
  ScriptedDnsServer(std::string ip, DnsScript udp, DnsScript tcp, unsigned short port = 53);
  ~ScriptedDnsServer();
  ScriptedDnsServer(const ScriptedDnsServer&) = delete;
  ScriptedDnsServer& operator=(const ScriptedDnsServer&) = delete;

  int udp_queries() const { return udp_count_.load(); }
  int tcp_queries() const { return tcp_count_.load(); }
  std::vector<std::string> queries() const;

 private:
  void loop();
  void serve_tcp(int fd);
  void record(const std::string& q);

  DnsScript udp_script_, tcp_script_;
  int udp_fd_ = -1, tcp_fd_ = -1, stop_fd_[2] = {-1, -1};
  std::atomic<int> udp_count_{0}, tcp_count_{0};
  mutable std::mutex mu_;
  std::vector<std::string> queries_;
  std::thread thread_;
};

}  // namespace q72test
