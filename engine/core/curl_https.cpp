/*
 * Runs one HTTPS request at a time on a reusable libcurl handle and collects the body in memory up
 * to a limit. Call prepare, then add the client's own options, then perform; status, body and
 * error text describe that last run. Without a handle, prepare does nothing and perform reports a
 * failed start.
 */
#include "engine/core/curl_https.h"

#include <algorithm>

#include "engine/core/tls_context.h"

namespace q72 {

bool CurlHttps::library_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

CurlHttps::CurlHttps() : ca_file_(tls_ca_file_override()) {
  if (library_ready()) handle_ = curl_easy_init();
}

CurlHttps::~CurlHttps() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

void CurlHttps::prepare(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body,
                        Limit limit) {
  if (handle_ == nullptr) return;
  CURL* h = handle_;
  // Clears options but keeps cached connections, so options a client set before prepare are lost.
  curl_easy_reset(h);
  const long timeout_ms = static_cast<long>(timeout.count());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy plus "no proxy for anything": a proxy named by the
  // environment never stands between us and the peer.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // Less than one byte a second over the whole timeout: the peer has stalled.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl takes whole seconds here, so round up and keep at least one: 2500 ms gives 3.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeout_ms + 999) / 1000));
  if (limit == Limit::Whole) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // libcurl keeps this pointer and the one to this object, which is why the class can be neither
  // copied nor moved.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  max_body_ = max_body;
}

CURLcode CurlHttps::perform() {
  body_.clear();
  too_large_ = false;
  // Emptied so that error_text cannot return the previous run's message.
  error_[0] = '\0';
  if (handle_ == nullptr) return CURLE_FAILED_INIT;
  return curl_easy_perform(handle_);
}

long CurlHttps::status() const {
  long status = 0;
  if (handle_ != nullptr) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string CurlHttps::take_body() { return std::move(body_); }

std::string CurlHttps::error_text(CURLcode rc) const {
  return error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(rc));
}

std::size_t CurlHttps::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* c = static_cast<CurlHttps*>(self);
  const std::size_t n = size * count;
  // A body of exactly max_body_ passes. With a limit of 100 and 90 held, 10 more fit, but a chunk
  // of 20 is refused whole and the 90 stay.
  if (c->body_.size() + n > c->max_body_) {
    c->too_large_ = true;
    return 0;  // less than offered: libcurl fails the transfer
  }
  c->body_.append(data, n);
  return n;
}

}  // namespace q72
