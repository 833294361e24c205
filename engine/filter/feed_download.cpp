/*
 * Performs one blocking download per call on the curl client kept in State and turns the outcome
 * into a FeedFetch. The client is prepared first, then given the options of this request, run, and
 * its result judged by size, curl error and HTTP status in that order. The first check that fails
 * sets the error text and empties the body, so a partial body never reaches the caller.
 */
#include "engine/filter/feed_download.h"

#include <curl/curl.h>

#include "common/text_util.h"
#include "engine/core/curl_https.h"

namespace q72 {

struct FeedClient::State {
  FeedFetchLimits limits;
  std::string user_agent;
  CurlHttps curl;
};

FeedClient::FeedClient(FeedFetchLimits limits, std::string user_agent) : s_(std::make_unique<State>()) {
  s_->limits = limits;
  s_->user_agent = std::move(user_agent);
}

FeedClient::~FeedClient() = default;

FeedFetch FeedClient::fetch(const std::string& url) {
  FeedFetch out;
  if (!s_->curl.ok()) {
    out.error = "HTTP istemcisi başlatılamadı";
    return out;
  }
  // Each request starts from a clean slate; the connection cache survives.
  s_->curl.prepare(url, s_->limits.timeout, s_->limits.max_body_bytes, CurlHttps::Limit::Stall);
  CURL* h = s_->curl.handle();
  curl_easy_setopt(h, CURLOPT_USERAGENT, s_->user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, s_->limits.max_redirects);
  // Lets curl refuse a body whose announced length is over the limit; 64 MiB by default,
  // 67,108,864 bytes.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s_->limits.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);

  const CURLcode rc = s_->curl.perform();
  const bool too_large = s_->curl.body_too_large();
  out.body = s_->curl.take_body();

  // Tested before the general curl error, so an oversized body is reported with the limit and not
  // with curl's own text.
  if (too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    out.body.clear();
    out.error = "yanıt " + group_thousands(static_cast<long long>(s_->limits.max_body_bytes)) +
                " bayt sınırını aşıyor";
    return out;
  }
  if (rc != CURLE_OK) {
    out.body.clear();
    out.error = s_->curl.error_text(rc);
    return out;
  }
  const long status = s_->curl.status();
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
