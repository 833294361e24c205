#pragma once
// A one-shot TCP server on 127.0.0.1 for the probe tests: accepts
// connections, records each request line and answers with a fixed text (or
// stays silent), until it is destroyed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace q72test {

class ScriptedHttpServer {
 public:
  // port 0 picks a free one. An empty reply keeps every connection open and silent.
  ScriptedHttpServer(int port, std::string reply) : reply_(std::move(reply)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_.get(), 8) != 0) {
      throw std::runtime_error("scripted server: bind/listen failed");
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHttpServer() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> request_lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  void serve() {
    std::vector<q72::UniqueFd> open;
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      q72::UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      std::string req;
      char buf[1024];
      while (req.find("\r\n") == std::string::npos) {
        pollfd q{c.get(), POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = ::read(c.get(), buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lk(mu_);
        lines_.push_back(req.substr(0, req.find("\r\n")));
      }
      if (!reply_.empty()) {
        [[maybe_unused]] const ssize_t w = ::write(c.get(), reply_.data(), reply_.size());
      }
      open.push_back(std::move(c));  // held open: the client decides when to close
    }
  }

  q72::UniqueFd listener_;
  std::string reply_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace q72test
