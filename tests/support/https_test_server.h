#pragma once
// A scripted HTTPS server for client tests: each request gets exactly the
// bytes the test wrote for its path (status line, headers and body, truncated
// or not), or no answer at all. One connection at a time; every answer closes
// it. It keeps each request it read (head, blank line and body) for the test.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/peers.h"

namespace q72test {

struct HttpsAnswer {
  std::string bytes;   // sent as they are after the request
  bool stall = false;  // send nothing and keep the connection open until the client leaves
  // Above 0: the status line and headers of `bytes` go out at once, then
  // the body this many bytes at a time, each `trickle_gap` after the last,
  // until all are sent, the client leaves or the server stops.
  size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_gap{0};
};

// "HTTP/1.1 <status>" as text/plain with Content-Length, Connection: close and the body.
HttpsAnswer http_answer(int status, const std::string& body, const std::string& extra_headers = "");
// The same as application/json.
HttpsAnswer json_answer(int status, const std::string& body);
// The body in chunked framing, split into chunks of `chunk_size` bytes.
HttpsAnswer chunked_answer(int status, const std::string& body, size_t chunk_size);
// A 302 to `location`.
HttpsAnswer http_redirect(const std::string& location);
// `answer` with its body sent `bytes` at a time, `gap` apart: a peer that
// never stalls and never finishes in time.
HttpsAnswer trickled(HttpsAnswer answer, size_t bytes, std::chrono::milliseconds gap);

class HttpsTestServer {
 public:
  // Listens on ip:port (port 443 in the sandbox is fine) with the leaf's
  // certificate. Throws when it cannot.
  HttpsTestServer(const std::string& ip, uint16_t port, const LeafCert& leaf);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // The answer for requests to `path`.
  void answer(const std::string& path, HttpsAnswer answer);
  // The answer for every path without one of its own (until then a 404).
  void answer_all(HttpsAnswer answer);

  // Requests received so far, oldest first.
  std::vector<std::string> requests();
  void clear_requests();

  // While held, a request is read and recorded but its answer waits (20 s at
  // most) until release_answers().
  void hold_answers();
  void release_answers();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace q72test
