#pragma once
// The WARP account registration: request body, the HTTPS exchange with the
// pre-resolved API address, and the checked reading of the reply into a
// tunnel profile.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/config_manager.h"

namespace q72 {

inline constexpr const char* WARP_API_HOST = "api.cloudflareclient.com";
inline constexpr int WARP_API_PORT = 443;
inline constexpr const char* WARP_REGISTRATION_PATH = "/v0a2158/reg";
inline constexpr int WARP_NETWORK_TIMEOUT_S = 12;
// The registration reply is a few kilobytes; more is no reply of this API.
inline constexpr size_t WARP_REPLY_MAX_BYTES = 1u << 20;
inline constexpr size_t WARP_ERROR_EXCERPT_CHARS = 180;
inline constexpr const char* WARP_DEFAULT_ADDRESS = "172.16.0.2";
inline constexpr const char* WARP_DEFAULT_ENDPOINT = "162.159.192.1:500";

// "%Y-%m-%dT%H:%M:%S.000Z" of a wall-clock time, in UTC.
std::string warp_tos_timestamp(double unix_seconds);

// The six members, on one line: {"key": "...", "install_id": "", ...}.
std::string warp_registration_body(const std::string& public_key_b64, double unix_seconds);

struct HttpsReply {
  long status = 0;
  std::string body;  // raw bytes
};

// One POST over HTTP/1.1 and TLS to `dial_ip`:`port`, presenting and
// verifying `host` (SNI, certificate names, Host header). No proxy, no
// redirect, no ALPN; `timeout_s` bounds the connect with its TLS handshake
// and every stall of the exchange; the reply body is bounded. Throws
// std::runtime_error with the transport's words.
HttpsReply https_post_direct_ip(const std::string& host, const std::string& dial_ip, int port,
                                const std::string& path, const std::string& body,
                                const std::vector<std::string>& headers, int timeout_s, size_t max_body);

// The headers the registration sends besides Host, Accept-Encoding and
// Content-Length.
const std::vector<std::string>& warp_registration_headers();

// What the profile takes from an account.
struct WarpAccount {
  std::string address;          // IPv4, no prefix
  std::string peer_public_key;  // Base64
  std::string endpoint;         // host:port
};

// Reads a 200/201 reply body (UTF-8, invalid bytes already dropped). Absent
// or empty values take the defaults. Throws std::runtime_error for a body
// that is not the API's shape, and for values that cannot stand in a
// profile: an address that is no IPv4 address, a peer key that is no
// WireGuard key, an endpoint that is no host:port.
WarpAccount parse_warp_reply(std::string_view body);

// The twelve lines of the WARP profile, without line ends.
std::vector<std::string> warp_profile_lines(const std::string& private_key_b64, const WarpAccount& account);

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, size_t n);

}  // namespace q72
