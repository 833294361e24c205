#pragma once
// A scripted HTTP/1.1-over-TLS server on a thread of the test: it answers
// every request with the reply bytes it was given and keeps each request it
// read (headers and body) for the test to look at.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peers.h"

namespace q72test {

class HttpsTestServer {
 public:
  // Listens on ip:port with the leaf certificate; throws when it cannot.
  HttpsTestServer(const std::string& ip, uint16_t port, const LeafCert& leaf);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // The raw bytes sent back for each following request.
  void set_reply(std::string raw);
  std::vector<std::string> requests();
  void clear_requests();
  // While held, a request is read and recorded but its reply waits (20 s at
  // most) until release_replies().
  void hold_replies();
  void release_replies();

  // A whole reply: status line, Content-Length framing, Connection: close.
  static std::string reply(int status, const std::string& body);
  // The same body in chunked framing, split into chunks of `chunk_size` bytes.
  static std::string chunked_reply(int status, const std::string& body, size_t chunk_size);

 private:
  void serve();
  void serve_one(int fd);

  int listen_fd_ = -1;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false;
  std::string reply_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace q72test
