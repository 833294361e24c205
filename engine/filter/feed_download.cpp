#include "engine/filter/feed_download.h"

#include <curl/curl.h>

#include <algorithm>

#include "common/text_util.h"
#include "engine/core/tls_context.h"

namespace q72 {

namespace {

// Where the write callback puts one answer's body.
struct BodySink {
  std::string* body = nullptr;
  size_t max_bytes = 0;
  bool too_large = false;
};

bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (s->body->size() + n > s->max_bytes) {
    s->too_large = true;
    return 0;  // aborts the transfer
  }
  s->body->append(data, n);
  return n;
}

}  // namespace

struct FeedClient::State {
  FeedFetchLimits limits;
  std::string user_agent;
  std::string ca_file;
  CURL* curl = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  BodySink sink;
};

FeedClient::FeedClient(FeedFetchLimits limits, std::string user_agent) : s_(std::make_unique<State>()) {
  s_->limits = limits;
  s_->user_agent = std::move(user_agent);
  s_->ca_file = tls_ca_file_override();
  if (curl_ready()) s_->curl = curl_easy_init();
}

FeedClient::~FeedClient() {
  if (s_->curl != nullptr) curl_easy_cleanup(s_->curl);
}

FeedFetch FeedClient::fetch(const std::string& url) {
  FeedFetch out;
  CURL* h = s_->curl;
  if (h == nullptr) {
    out.error = "HTTP istemcisi başlatılamadı";
    return out;
  }
  const long timeout_ms = static_cast<long>(s_->limits.timeout.count());
  // Each request starts from a clean slate; the connection cache survives.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, s_->user_agent.c_str());
  // An empty proxy plus "no proxy for anything": both requests go direct.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, s_->limits.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s_->ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s_->ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // Less than one byte a second over the whole timeout: the peer has stalled.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeout_ms + 999) / 1000));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s_->limits.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s_->error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s_->sink);

  s_->error_buffer[0] = '\0';
  s_->sink = BodySink{&out.body, s_->limits.max_body_bytes, false};
  const CURLcode rc = curl_easy_perform(h);
  const bool too_large = s_->sink.too_large;
  s_->sink = BodySink{};

  if (too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    out.body.clear();
    out.error = "yanıt " + group_thousands(static_cast<long long>(s_->limits.max_body_bytes)) +
                " bayt sınırını aşıyor";
    return out;
  }
  if (rc != CURLE_OK) {
    out.body.clear();
    out.error = s_->error_buffer[0] != '\0' ? std::string(s_->error_buffer) : curl_easy_strerror(rc);
    return out;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // 4xx and 5xx already failed above; this is a 1xx or an unfollowed 3xx.
    out.body.clear();
    out.error = "HTTP " + std::to_string(status);
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace q72
