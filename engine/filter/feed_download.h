#pragma once
// Blocking HTTPS downloads of the rule feeds (libcurl).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace q72 {

struct FeedFetchLimits {
  // A body longer than this fails the download.
  size_t max_body_bytes = 64u << 20;
  long max_redirects = 5;
  // For the connection (name lookup and TLS included) and for each wait for
  // data; the transfer as a whole has no limit.
  std::chrono::milliseconds timeout{15000};
};

struct FeedFetch {
  bool ok = false;
  std::string body;   // the whole body of a 2xx answer
  std::string error;  // why not, when !ok
};

// One HTTP client for several downloads in a row, reusing its connections.
// HTTPS only, redirects included; the certificate and the host name are
// verified (against SSL_CERT_FILE when set); no proxy, whatever the
// environment names; no compressed transfer is asked for.
class FeedClient {
 public:
  FeedClient(FeedFetchLimits limits, std::string user_agent);
  ~FeedClient();
  FeedClient(const FeedClient&) = delete;
  FeedClient& operator=(const FeedClient&) = delete;

  // A body that breaks off before its announced end is a failure.
  FeedFetch fetch(const std::string& url);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace q72
