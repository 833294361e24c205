#pragma once
// A scripted HTTPS server for client tests: each path gets exactly the bytes
// the test wrote for it (status line, headers and body, truncated or not), or
// no answer at all. One connection at a time; every answer closes it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/peers.h"

namespace q72test {

struct HttpsAnswer {
  std::string bytes;   // sent as they are after the request head
  bool stall = false;  // send nothing and keep the connection open until the client leaves
};

// "HTTP/1.1 <status>" with Content-Length, Connection: close and the body.
HttpsAnswer http_answer(int status, const std::string& body, const std::string& extra_headers = "");
// A 302 to `location`.
HttpsAnswer http_redirect(const std::string& location);

class HttpsTestServer {
 public:
  // Listens on ip:port (port 443 in the sandbox is fine) with the leaf's
  // certificate. Throws when it cannot.
  HttpsTestServer(const std::string& ip, uint16_t port, const LeafCert& leaf);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Paths without an answer get a 404.
  void answer(const std::string& path, HttpsAnswer answer);
  void clear_answers();
  // Request heads received so far (request line and headers), oldest first.
  std::vector<std::string> requests();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace q72test
