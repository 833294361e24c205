#include "engine/vpn/warp_registration.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <stdexcept>

#include "common/text_util.h"
#include "engine/core/json_values.h"
#include "engine/core/tls_context.h"
#include "engine/vpn/warp_keys.h"
#include "engine/vpn/wireguard_profile.h"

namespace q72 {
namespace {

struct BodySink {
  std::string data;
  size_t limit = 0;
  bool overflow = false;
};

size_t on_body(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * nmemb;
  if (sink->data.size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  sink->data.append(ptr, n);
  return n;
}

bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// A member the reply may leave out: absent is an empty object, present must
// be an object (null included is a malformed reply).
const Json& object_member(const Json& obj, const char* key, const char* where) {
  static const Json empty = Json::object();
  auto it = obj.find(key);
  if (it == obj.end()) return empty;
  if (!it->is_object()) throw std::runtime_error(std::string("yanıtta '") + where + "' bir nesne değil");
  return *it;
}

std::string leaf_or(const Json& obj, const char* key, const char* fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || !json_truth(*it)) return fallback;
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_ipv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool is_ipv6(const std::string& s) {
  in6_addr a{};
  return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

bool is_host_name(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      if (label == 0 || s[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
  }
  return s.back() != '-';
}

// host:port, host an IPv4 address, a bracketed IPv6 address or a DNS name,
// port 1 to 65535.
bool is_endpoint(const std::string& ep) {
  const size_t colon = ep.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = ep.substr(0, colon), port = ep.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const int p = std::stoi(port);
  if (p < 1 || p > 65535) return false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return is_ipv6(host.substr(1, host.size() - 2));
  return is_ipv4(host) || is_host_name(host);
}

}  // namespace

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
  // nlohmann writes no blanks; the API's own clients send ", " and ": ".
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : body.items()) {
    if (!first) out += ", ";
    first = false;
    out += Json(k).dump() + ": " + v.dump();
  }
  return out + "}";
}

const std::vector<std::string>& warp_registration_headers() {
  static const std::vector<std::string> h = {
      "User-Agent: okhttp/3.12.1",
      "CF-Client-Version: a-6.10-2158",
      "Content-Type: application/json; charset=UTF-8",
      "Accept: application/json",
  };
  return h;
}

HttpsReply https_post_direct_ip(const std::string& host, const std::string& dial_ip, int port,
                                const std::string& path, const std::string& body,
                                const std::vector<std::string>& headers, int timeout_s, size_t max_body) {
  if (!curl_ready()) throw std::runtime_error("libcurl başlatılamadı");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("libcurl bağlantısı oluşturulamadı");
  CURL* h = curl.get();

  curl_slist* list = nullptr;
  for (const auto& line : headers) list = curl_slist_append(list, line.c_str());
  list = curl_slist_append(list, "Expect:");  // the body goes whole, at once
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
  // The name is pinned to the address we resolved ourselves; the URL keeps
  // the name, so SNI, the certificate check and Host all use it.
  const std::string pin = host + ":" + std::to_string(port) + ":" + dial_ip;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(curl_slist_append(nullptr, pin.c_str()),
                                                                     curl_slist_free_all);
  const std::string url = "https://" + host + (port == 443 ? "" : ":" + std::to_string(port)) + path;
  const std::string ca = tls_ca_file_override();
  BodySink sink;
  sink.limit = max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSL_ENABLE_ALPN, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_s));
  // A stall of timeout_s anywhere in the exchange ends it.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_s));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "identity");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(h);
  if (sink.overflow) throw std::runtime_error("yanıt " + std::to_string(max_body) + " bayttan büyük");
  if (rc != CURLE_OK) throw std::runtime_error(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  HttpsReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.data);
  return reply;
}

WarpAccount parse_warp_reply(std::string_view body) {
  Json doc;
  try {
    doc = Json::parse(body);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("yanıt JSON olarak okunamadı: ") + e.what());
  }
  if (!doc.is_object()) throw std::runtime_error("yanıt bir JSON nesnesi değil");

  const Json& config = object_member(doc, "config", "config");
  const Json& iface = object_member(config, "interface", "interface");
  const Json& addresses = object_member(iface, "addresses", "addresses");
  WarpAccount acc;
  acc.address = leaf_or(addresses, "v4", WARP_DEFAULT_ADDRESS);
  acc.address = acc.address.substr(0, acc.address.find('/'));

  acc.peer_public_key = WARP_PEER_PUBLIC_KEY;
  acc.endpoint = WARP_DEFAULT_ENDPOINT;
  auto peers = config.find("peers");
  if (peers != config.end() && json_truth(*peers)) {
    if (!peers->is_array()) throw std::runtime_error("yanıtta 'peers' bir liste değil");
    const Json& peer = peers->front();
    if (!peer.is_object()) throw std::runtime_error("yanıttaki ilk eş bir nesne değil");
    acc.peer_public_key = leaf_or(peer, "public_key", WARP_PEER_PUBLIC_KEY);
    acc.endpoint = leaf_or(object_member(peer, "endpoint", "endpoint"), "v4", WARP_DEFAULT_ENDPOINT);
  }
  if (acc.endpoint.ends_with(":0") || acc.endpoint.find(':') == std::string::npos) acc.endpoint = WARP_DEFAULT_ENDPOINT;

  // These values become lines of the profile: a line break or a "#" in them
  // would add or hide keys, so each must have its plain form.
  if (!is_ipv4(acc.address)) throw std::runtime_error("yanıttaki tünel adresi geçersiz");
  if (!is_wireguard_key_b64(acc.peer_public_key)) throw std::runtime_error("yanıttaki sunucu anahtarı geçersiz");
  if (!is_endpoint(acc.endpoint)) throw std::runtime_error("yanıttaki uç nokta geçersiz");
  return acc;
}

std::vector<std::string> warp_profile_lines(const std::string& private_key_b64, const WarpAccount& account) {
  return {
      "# Q72 Torvel WireGuard Yapılandırma Dosyası (Cloudflare WARP)",
      "[Interface]",
      "PrivateKey = " + private_key_b64,
      "Address = " + account.address + "/32",
      "MTU = 1280",
      "DNS = 1.1.1.1, 9.9.9.9",
      "",
      "[Peer]",
      "PublicKey = " + account.peer_public_key,
      "AllowedIPs = 0.0.0.0/0",
      "Endpoint = " + account.endpoint,
      "PersistentKeepalive = 25",
  };
}

std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace q72
