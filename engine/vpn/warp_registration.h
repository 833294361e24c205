#pragma once
// The WARP account registration: request body and the HTTPS exchange with
// the pre-resolved API address.
#include <string>
#include <string_view>
#include <vector>

#include "engine/vpn/warp_reply.h"

namespace q72 {

inline constexpr const char* WARP_API_HOST = "api.cloudflareclient.com";
inline constexpr int WARP_API_PORT = 443;
inline constexpr const char* WARP_REGISTRATION_PATH = "/v0a2158/reg";
inline constexpr int WARP_NETWORK_TIMEOUT_S = 12;
// The registration reply is a few kilobytes; more is no reply of this API.
inline constexpr size_t WARP_REPLY_MAX_BYTES = 1u << 20;

// "%Y-%m-%dT%H:%M:%S.000Z" of a wall-clock time, in UTC.
std::string warp_tos_timestamp(double unix_seconds);

// The six members, on one line: {"key": "...", "install_id": "", ...}.
std::string warp_registration_body(const std::string& public_key_b64, double unix_seconds);

struct HttpsReply {
  long status = 0;
  std::string body;  // raw bytes
};

// One POST over HTTP/1.1 and TLS to `dial_ip`:`port`, presenting and
// verifying `host` (SNI, certificate names). `headers` are every header line
// of the request, in order, Host and Content-Length included; the reply is
// taken as it comes (no decoding). No proxy, no redirect, no ALPN;
// `timeout_s` bounds the whole exchange, from the connect with its TLS
// handshake to the reply's last byte; the reply body is bounded. Throws std::runtime_error with the
// transport's words.
HttpsReply https_post_direct_ip(const std::string& host, const std::string& dial_ip, int port,
                                const std::string& path, const std::string& body,
                                const std::vector<std::string>& headers, int timeout_s, size_t max_body);

// Every header line of the registration request, in the order it sends them.
std::vector<std::string> warp_registration_headers(const std::string& host, size_t body_bytes);

}  // namespace q72
