#include "engine/vpn/warp_registration.h"

#include <curl/curl.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "common/json_text.h"
#include "engine/core/config_manager.h"
#include "engine/core/curl_https.h"

namespace q72 {

std::string warp_tos_timestamp(double unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

std::string warp_registration_body(const std::string& public_key_b64, double unix_seconds) {
  Json body = Json::object();
  body["key"] = public_key_b64;
  body["install_id"] = "";
  body["fcm_token"] = "";
  body["tos"] = warp_tos_timestamp(unix_seconds);
  body["type"] = "Linux";
  body["locale"] = "en_US";
  // The API's own clients send ", " and ": ".
  return json_text(body);
}

std::vector<std::string> warp_registration_headers(const std::string& host, size_t body_bytes) {
  // The order the API's own client sends: its HTTP library's two lines,
  // then the request's own.
  return {
      "Accept-Encoding: identity",
      "Content-Length: " + std::to_string(body_bytes),
      "Host: " + host,
      "User-Agent: okhttp/3.12.1",
      "CF-Client-Version: a-6.10-2158",
      "Content-Type: application/json; charset=UTF-8",
      "Accept: application/json",
  };
}

HttpsReply https_post_direct_ip(const std::string& host, const std::string& dial_ip, int port,
                                const std::string& path, const std::string& body,
                                const std::vector<std::string>& headers, int timeout_s, size_t max_body) {
  if (!CurlHttps::library_ready()) throw std::runtime_error("libcurl başlatılamadı");
  CurlHttps curl;
  if (!curl.ok()) throw std::runtime_error("libcurl bağlantısı oluşturulamadı");

  // Given lines replace libcurl's own (Accept, Content-Type, Content-Length),
  // so the request carries exactly these, in this order. A given Host line
  // alone would still go first, where libcurl puts its own; the empty "Host:"
  // ahead of it drops libcurl's, and the given one then keeps its place.
  curl_slist* list = curl_slist_append(nullptr, "Host:");
  for (const auto& line : headers) list = curl_slist_append(list, line.c_str());
  list = curl_slist_append(list, "Expect:");  // the body goes whole, at once
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
  // The name is pinned to the address we resolved ourselves; the URL keeps
  // the name, so SNI, the certificate check and Host all use it.
  const std::string pin = host + ":" + std::to_string(port) + ":" + dial_ip;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(curl_slist_append(nullptr, pin.c_str()),
                                                                     curl_slist_free_all);
  const std::string url = "https://" + host + (port == 443 ? "" : ":" + std::to_string(port)) + path;
  curl.prepare(url, std::chrono::seconds(timeout_s), max_body, CurlHttps::Limit::Whole);
  CURL* h = curl.handle();
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSL_ENABLE_ALPN, 0L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

  const CURLcode rc = curl.perform();
  if (curl.body_too_large()) throw std::runtime_error("yanıt " + std::to_string(max_body) + " bayttan büyük");
  if (rc != CURLE_OK) throw std::runtime_error(curl.error_text(rc));
  HttpsReply reply;
  reply.status = curl.status();
  reply.body = curl.take_body();
  return reply;
}

}  // namespace q72
