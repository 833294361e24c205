#include "app/shell/instance_probe.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace q72 {

namespace {

struct HeaderState {
  bool complete = false;
};

// libcurl hands over one header line per call; the blank line ends the block.
// Returning a short count there aborts the transfer before any body byte is
// read, which is all the probe wants.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<HeaderState*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    state->complete = true;
    return 0;
  }
  return n;
}

size_t discard_body(char*, size_t, size_t, void*) { return 0; }

}  // namespace

bool probe_running_instance(const std::string& host, int port, std::chrono::milliseconds limit) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return false;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return false;

  const std::string url = "http://" + host + ":" + std::to_string(port) + "/q72-show";
  HeaderState state;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // An empty proxy plus "no proxy for anything" keeps both the environment's
  // and any configured proxy out of the way.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");

  curl_easy_perform(h);  // ends with a write error once the headers are in
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return state.complete && status == 200;
}

}  // namespace q72
