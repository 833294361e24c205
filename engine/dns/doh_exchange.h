#pragma once
// Everything of one DNS-over-HTTPS exchange (RFC 8484, POST, HTTP/1.1) that
// needs no network: the request bytes, the response head, body framing rules
// and the answer handed back to the local client.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace q72 {

// Each limit bounds one wait, never a whole exchange.
struct DohTimeouts {
  std::chrono::milliseconds connect_handshake{2000};  // TCP connect plus TLS handshake
  std::chrono::milliseconds drain{1500};              // handing the request to the transport
  std::chrono::milliseconds head{2200};               // response head up to the blank line
  std::chrono::milliseconds chunk_size_line{2000};
  std::chrono::milliseconds chunk_data{2000};
  std::chrono::milliseconds chunk_end{1000};     // the CR LF after a chunk's data
  std::chrono::milliseconds trailer_line{1000};
  std::chrono::milliseconds content_body{2200};  // a Content-Length body
  // Waiting for one of the resolver's busy connections to come back.
  std::chrono::milliseconds pool_wait{2000};
};

// A DNS message never exceeds 65,535 bytes, so neither may a body that
// carries one. The chunk and trailer counts keep a trickling server from
// holding a query for long beyond its per-read limits.
inline constexpr std::size_t MAX_DOH_BODY = 65535;
inline constexpr int MAX_DOH_CHUNKS = 128;
inline constexpr int MAX_DOH_TRAILER_LINES = 64;

// Why an exchange failed. Callers treat every failure alike (no answer);
// the text only helps a developer.
class DohExchangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Header names trimmed and lower-cased, values trimmed; a later duplicate wins.
using HttpHeaders = std::map<std::string, std::string>;

struct HttpResponseHead {
  int status_code = 0;  // 0 when the status line carries no usable code
  HttpHeaders headers;
};

struct DohExchangeResult {
  std::optional<std::string> answer;  // the DNS response for the local client
  bool keep_alive = false;            // false whenever there is no answer
};

// The whole request: the fixed head naming `ip` as Host, then `dns_msg`
// unchanged. Throws DohExchangeError when `ip` is not ASCII.
std::string build_doh_request(const std::string& ip, const std::string& dns_msg);

// Code of a status line ("HTTP/1.1 200 OK" gives 200), 0 when unusable.
int parse_status_code(const std::string& status_line);

// Splits a raw head (up to and including the blank line) into status code
// and headers. Never fails: each byte is one character.
HttpResponseHead parse_response_head(const std::string& raw_head);

// Only an explicit "Connection: close" (any case) ends the connection.
bool response_keeps_alive(const HttpHeaders& headers);

// A Transfer-Encoding of exactly "chunked" (any case).
bool is_chunked_body(const HttpHeaders& headers);

// Content-Length as a byte count; absent or empty counts as 0. Throws
// DohExchangeError for text that is no integer, a negative value or one
// above MAX_DOH_BODY.
std::size_t parse_content_length(const HttpHeaders& headers);

// Size of a chunk-size line ("1a;ext=x\r\n" gives 26). Throws
// DohExchangeError for text that is no hexadecimal number or a size above
// MAX_DOH_BODY.
std::size_t parse_chunk_size(const std::string& line);

// True when `body` is a DNS response to the query that was sent: QR set,
// the same question (name in any letter case, type and class exactly), and
// the ID that was sent or 0 (a server may treat every DoH request as ID 0,
// RFC 8484 section 4.1). Anything else (an error page served with status
// 200, an answer to another question) is no answer.
bool doh_body_answers(const std::string& dns_msg, const std::string& body);

// The server's response with the query's own transaction ID in front.
std::string make_doh_answer(const std::string& dns_msg, const std::string& body);

}  // namespace q72
