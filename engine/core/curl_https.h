#pragma once
// One libcurl easy handle for an HTTPS exchange, set up the way every HTTPS
// client of the engine needs it: https only, the peer's certificate and name
// verified (a CA named by SSL_CERT_FILE trusted as OpenSSL would), no proxy
// from the environment, no signals, every wait and the body bounded. The
// client adds on handle() what is its own: method, headers, redirects, HTTP
// version, a pinned address.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace q72 {

class CurlHttps {
 public:
  CurlHttps();
  ~CurlHttps();
  CurlHttps(const CurlHttps&) = delete;
  CurlHttps& operator=(const CurlHttps&) = delete;

  // False when the library could not start (once per process).
  static bool library_ready();
  // False when libcurl could not start or give a handle.
  bool ok() const { return handle_ != nullptr; }
  CURL* handle() const { return handle_; }

  // What `timeout` bounds besides the connect.
  enum class Limit {
    // The whole exchange: a small request and answer (a registration, a
    // DNS look-up), which a peer sending a byte now and then must not hold
    // past its limit.
    Whole,
    // Every stall of data: a long download that may take as long as it
    // needs while data keeps coming.
    Stall,
  };

  // Starts a new exchange: what the last one set is gone, its connections
  // stay cached. `timeout` bounds the connect and, as `limit` says, the
  // exchange or every stall of data; a body longer than `max_body` ends the
  // transfer with an error.
  void prepare(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body, Limit limit);
  CURLcode perform();

  long status() const;
  // The body of the last exchange, or a part of it when the transfer failed.
  std::string take_body();
  bool body_too_large() const { return too_large_; }
  // libcurl's words for why the last exchange failed with `rc`.
  std::string error_text(CURLcode rc) const;

 private:
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

  CURL* handle_ = nullptr;
  std::string ca_file_;
  std::string body_;
  std::size_t max_body_ = 0;
  bool too_large_ = false;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace q72
