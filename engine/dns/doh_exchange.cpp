/*
 * Writes one DNS query as an HTTP/1.1 POST, reads the reply off the same stream and decides
 * whether it answers that query. send_on_stream drives the exchange: the head is read and parsed,
 * its headers tell read_http_body how the body is framed, and doh_body_answers must accept the
 * body before make_doh_answer builds the result. The helpers keep no state between calls. Broken
 * framing is thrown as DohExchangeError, while a refused status or a body that does not match
 * gives an empty result.
 */
#include <string_view>
#include <vector>

#include "engine/core/async_util.h"
#include "engine/dns/dns_message.h"
#include "engine/dns/doh_client.h"
#include "engine/dns/doh_exchange.h"

namespace q72 {

namespace {

bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim_http(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_http_space(s[b])) ++b;
  while (e > b && is_http_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The parts are views into `s`, which must outlive them. There is at least one part even for an
// empty `s`, so parse_response_head may take lines.front() unchecked. `sep` must not be empty, or
// `start` would never advance.
std::vector<std::string_view> split_all(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

// A missing header and an empty one look the same to callers. `name` must be lower case, as
// parse_response_head stores it.
std::string header_or_empty(const HttpHeaders& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string build_doh_request(const std::string& ip, const std::string& dns_msg) {
  for (unsigned char c : ip)
    if (c > 0x7f) throw DohExchangeError("resolver address is not ASCII");
  std::string req = "POST /dns-query HTTP/1.1\r\nHost: ";
  req += ip;
  req += "\r\nContent-Type: application/dns-message\r\nAccept: application/dns-message\r\nContent-Length: ";
  req += std::to_string(dns_msg.size());
  req += "\r\nConnection: keep-alive\r\n\r\n";
  req += dns_msg;
  return req;
}

// "HTTP/1.1 200 OK" gives 200. Anything unreadable gives 0, which send_on_stream refuses like
// every other code but 200.
int parse_status_code(const std::string& status_line) {
  // Single blanks separate the fields; a doubled blank leaves an empty code.
  auto fields = split_all(status_line, " ");
  if (fields.size() < 2 || fields[1].empty()) return 0;
  long long code = 0;
  for (char c : fields[1]) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
    if (code > 999999) return 0;  // no status code is this long; any such value is "not 200"
  }
  return static_cast<int>(code);
}

HttpResponseHead parse_response_head(const std::string& raw_head) {
  HttpResponseHead head;
  auto lines = split_all(raw_head, "\r\n");
  head.status_code = parse_status_code(std::string(lines.front()));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    // Only the first colon splits, so a value may hold more of them. When a name is repeated, the
    // last line wins.
    head.headers[lower_ascii(trim_http(lines[i].substr(0, colon)))] = trim_http(lines[i].substr(colon + 1));
  }
  return head;
}

bool response_keeps_alive(const HttpHeaders& headers) {
  // Without the header the connection stays open, which is the HTTP/1.1 default.
  return lower_ascii(header_or_empty(headers, "connection")) != "close";
}

bool is_chunked_body(const HttpHeaders& headers) {
  return lower_ascii(header_or_empty(headers, "transfer-encoding")) == "chunked";
}

std::size_t parse_content_length(const HttpHeaders& headers) {
  std::string text = header_or_empty(headers, "content-length");
  if (text.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) throw DohExchangeError("Content-Length is not an integer");
  std::size_t value = 0;
  bool too_big = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') throw DohExchangeError("Content-Length is not an integer");
    // Once the limit is passed the value stops growing, so a long number cannot overflow. The loop
    // still runs on, so that a stray character further along is reported as not an integer.
    if (!too_big) value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value > MAX_DOH_BODY) too_big = true;
  }
  // "-0" passes as zero.
  if (negative && value != 0) throw DohExchangeError("negative Content-Length");
  if (too_big) throw DohExchangeError("body larger than a DNS message");
  return value;
}

// "1a;x=y" loses its extension and gives 1 * 16 + 10 = 26. Checking the limit after each digit
// keeps the value from overflowing.
std::size_t parse_chunk_size(const std::string& line) {
  std::string size_hex = trim_http(std::string_view(line).substr(0, line.find(';')));
  if (size_hex.empty()) throw DohExchangeError("empty chunk size");
  std::size_t value = 0;
  for (char c : size_hex) {
    int d = hex_digit(c);
    if (d < 0) throw DohExchangeError("chunk size is not hexadecimal");
    value = value * 16 + static_cast<std::size_t>(d);
    if (value > MAX_DOH_BODY) throw DohExchangeError("chunk larger than a DNS message");
  }
  return value;
}

bool doh_body_answers(const std::string& dns_msg, const std::string& body) {
  if (dns_msg.size() < DNS_HEADER_SIZE || body.size() < DNS_HEADER_SIZE || !dns_is_response(body)) return false;
  const std::uint16_t id = dns_message_id(body);
  // A response may carry the query's ID or zero; make_doh_answer puts the query's own ID back.
  if (id != 0 && id != dns_message_id(dns_msg)) return false;
  const std::string want = dns_question_key(dns_msg);
  // Two questions that cannot be read would both give an empty key and compare equal, so an empty
  // one is refused.
  return !want.empty() && dns_question_key(body) == want;
}

// The first two bytes of a DNS message are its ID: they come from the query, the rest from the
// body.
std::string make_doh_answer(const std::string& dns_msg, const std::string& body) {
  std::string answer = dns_msg.substr(0, 2);
  if (body.size() > 2) answer.append(body, 2, std::string::npos);
  return answer;
}

// Chunked framing wins over Content-Length when both are present.
asio::awaitable<std::string> DohUpstreamClient::read_http_body(TlsStream& stream, const HttpHeaders& headers,
                                                                DohTimeouts timeouts) {
  if (!is_chunked_body(headers)) {
    std::size_t cl = parse_content_length(headers);
    // Without a positive length the body is empty; nothing is read to the
    // end of the stream.
    if (cl == 0) co_return std::string();
    co_return co_await with_timeout(stream.read_exactly(cl), timeouts.content_body);
  }

  std::string body;
  for (int chunks = 0;; ++chunks) {
    // A line without even its line ending counts as a cut-off response here. Among the trailers it
    // is accepted, because the zero-size chunk has already completed the body.
    std::string line = co_await with_timeout(stream.read_line(), timeouts.chunk_size_line);
    if (line.empty()) throw DohExchangeError("Chunked yanıt kesildi");
    std::size_t sz = parse_chunk_size(line);
    if (sz == 0) {
      // Trailer fields are read and dropped up to the blank line (or the end).
      for (int trailers = 0;; ++trailers) {
        std::string trailer = co_await with_timeout(stream.read_line(), timeouts.trailer_line);
        if (trailer.empty() || trailer == "\r\n" || trailer == "\n") co_return body;
        if (trailers >= MAX_DOH_TRAILER_LINES) throw DohExchangeError("too many trailer lines");
      }
    }
    // Each read has its own time limit, so this count is what bounds a body sent in tiny chunks.
    // The closing zero-size chunk is handled above and not counted.
    if (chunks >= MAX_DOH_CHUNKS) throw DohExchangeError("too many chunks");
    // Checked before the data is read, so an oversized chunk is never fetched.
    if (body.size() + sz > MAX_DOH_BODY) throw DohExchangeError("body larger than a DNS message");
    body += co_await with_timeout(stream.read_exactly(sz), timeouts.chunk_data);
    // The CR LF closing the chunk is skipped unseen.
    co_await with_timeout(stream.read_exactly(2), timeouts.chunk_end);
  }
}

asio::awaitable<DohExchangeResult> DohUpstreamClient::send_on_stream(std::string ip, std::string dns_msg,
                                                                      TlsStream& stream, DohTimeouts timeouts) {
  co_await with_timeout(stream.write_all(build_doh_request(ip, dns_msg)), timeouts.drain);
  std::string raw_head = co_await with_timeout(stream.read_until("\r\n\r\n"), timeouts.head);
  HttpResponseHead head = parse_response_head(raw_head);
  // Read whatever the status, so that the stream ends up after this response.
  std::string body = co_await read_http_body(stream, head.headers, timeouts);
  bool keep_alive = response_keeps_alive(head.headers);
  // The empty result also drops keep_alive, so run_exchange closes the connection even when the
  // server would have kept it open.
  if (head.status_code != 200 || !doh_body_answers(dns_msg, body)) co_return DohExchangeResult{};
  co_return DohExchangeResult{make_doh_answer(dns_msg, body), keep_alive};
}

}  // namespace q72
