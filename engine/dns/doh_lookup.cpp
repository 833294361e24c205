/*
 * Asks a list of resolvers, one after another, for a host name's IPv4 address over HTTPS and
 * blocks the calling thread meanwhile. The query is encoded once and posted unchanged to each
 * resolver tried; the first reply with a usable A record ends the search. A failed attempt is an
 * empty value that moves the loop on, and once the list is used up the system's own lookup
 * decides. Exceptions report a name that cannot be encoded or a fallback that failed.
 */
#include "engine/dns/doh_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>

#include "engine/core/curl_https.h"
#include "engine/core/tls_context.h"
#include "engine/dns/resolver.h"

namespace q72 {

namespace {

// Big-endian, as DNS sends it: bytes 01 02 give 258. The caller must already know that at + 1 lies
// inside `b`. The casts keep bytes from 0x80 up from being sign-extended.
std::uint16_t read_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}

unsigned char byte_at(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

// ---- One HTTPS attempt (libcurl) ----------------------------------------------

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The status and body of one POST, or no value when the exchange failed
// (refused, timed out, certificate not trusted for `ip`, malformed reply).
// The handle, and with it the connection, is gone when this returns.
struct HttpReply {
  long status = 0;
  std::string body;
};
std::optional<HttpReply> post_dns_query(const std::string& ip, const std::string& query) {
  CurlHttps curl;
  if (!curl.ok()) return std::nullopt;
  const std::string host_header = "Host: " + ip;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const char* line : {host_header.c_str(), "Content-Type: application/dns-message",
                           "Accept: application/dns-message"}) {
    // Appending returns the head of the list, or null (list untouched).
    curl_slist* head = curl_slist_append(headers.get(), line);
    if (head == nullptr) return std::nullopt;
    (void)headers.release();
    // After the first append `head` is the pointer already held, so without the release before it
    // this reset would free the very list it is taking over.
    headers.reset(head);
  }
  // The resolver is dialled by address.
  curl.prepare("https://" + ip + "/dns-query", std::chrono::seconds(DOH_LOOKUP_WAIT_S), DOH_LOOKUP_MAX_BODY,
               CurlHttps::Limit::Whole);
  CURL* c = curl.handle();
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, query.data());
  // The query contains zero bytes, so its length must be given; libcurl would otherwise measure it
  // with strlen. It does not copy the data either, so `query` has to live until perform returns.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(query.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (curl.perform() != CURLE_OK) return std::nullopt;
  HttpReply reply;
  reply.status = curl.status();
  reply.body = curl.take_body();
  return reply;
}

std::string system_ipv4_lookup(const std::string& hostname) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(hostname.c_str(), nullptr, &hints, &found);
  if (rc != 0) throw std::runtime_error(std::string("getaddrinfo: ") + ::gai_strerror(rc));
  // Owns the result list from here on, so both the early return and the final throw free it.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) return text;
  }
  throw std::runtime_error("getaddrinfo: no IPv4 address for " + hostname);
}

}  // namespace

// ---- Query and answer ------------------------------------------------------------

std::string build_doh_lookup_query(std::string_view hostname) {
  // The explicit length keeps the zero bytes, at which a plain C string would end. After the ID
  // come the recursion flag (01 00) and a question count of 1.
  std::string q("\x54\x54\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  while (!hostname.empty() && hostname.front() == '.') hostname.remove_prefix(1);
  while (!hostname.empty() && hostname.back() == '.') hostname.remove_suffix(1);
  while (!hostname.empty()) {
    const std::size_t dot = hostname.find('.');
    const std::string_view label = hostname.substr(0, dot);
    hostname = dot == std::string_view::npos ? std::string_view() : hostname.substr(dot + 1);
    if (label.empty()) continue;
    for (char ch : label) {
      if (static_cast<unsigned char>(ch) >= 0x80) throw std::invalid_argument("host name label is not ASCII");
    }
    // The length is written as one byte, so a larger value would wrap and break the framing of the
    // name.
    if (label.size() > 255) throw std::length_error("host name label longer than 255 bytes");
    q.push_back(static_cast<char>(label.size()));
    q.append(label);
  }
  // The zero byte that ends the name, then type 1 (A) and class 1 (IN).
  q.append("\x00\x00\x01\x00\x01", 5);
  return q;
}

std::optional<std::string> first_a_record_address(std::string_view body) {
  const std::size_t n = body.size();
  if (n < 12) return std::nullopt;
  std::size_t idx = 12;
  while (idx < n && byte_at(body, idx) != 0) idx += 1 + byte_at(body, idx);
  // Steps over the name's zero byte, type and class. For "a.b" the walk goes 12, 14, 16, and the
  // answers start at 21.
  idx += 5;
  const unsigned ancount = read_u16(body, 6);
  for (unsigned i = 0; i < ancount; ++i) {
    // The record count comes from the reply and may promise more than the body holds, so the
    // remaining length is checked for each record.
    if (idx + 12 > n) break;
    // Two set top bits mark a compression pointer, which takes two bytes and ends the name.
    if ((byte_at(body, idx) & 0xC0) == 0xC0) {
      idx += 2;
    } else {
      while (idx < n && byte_at(body, idx) != 0) idx += 1 + byte_at(body, idx);
      idx += 1;
    }
    // Type, class, TTL and data length take 10 bytes, with the data length at offset 8.
    if (idx + 10 > n) break;
    const std::uint16_t rtype = read_u16(body, idx);
    const std::uint16_t rdlen = read_u16(body, idx + 8);
    idx += 10;
    if (rtype == 1 && rdlen == 4 && idx + 4 <= n) {
      return std::to_string(byte_at(body, idx)) + "." + std::to_string(byte_at(body, idx + 1)) + "." +
             std::to_string(byte_at(body, idx + 2)) + "." + std::to_string(byte_at(body, idx + 3));
    }
    // Skips other records, such as a CNAME; a length that runs past the end is caught by the next
    // round's check.
    idx += rdlen;
  }
  return std::nullopt;
}

// ---- The lookup ---------------------------------------------------------------------

std::string Resolver::resolve_hostname_doh_sync(const std::string& hostname) {
  const std::string q = build_doh_lookup_query(hostname);
  for (const char* ip : DOH_LOOKUP_RESOLVERS) {
    const auto reply = post_dns_query(ip, q);
    // 17 bytes are the least a reply with one question can have: 12 of header, 1 for a root name,
    // 4 for type and class.
    if (!reply || reply->status != 200 || reply->body.size() < 17) continue;
    if (auto address = first_a_record_address(reply->body)) return *address;
  }
  return system_ipv4_lookup(hostname);
}

}  // namespace q72
