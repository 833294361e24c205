#include "engine/dns/dns_message.h"

#include <array>

namespace q72 {
namespace {

constexpr std::size_t MIN_QUESTION_MESSAGE = 17;  // header, root name, type, class

// Header bytes 2..11 (everything after the ID).
constexpr std::string_view HDR_ONE_ANSWER("\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 10);
constexpr std::string_view HDR_NO_ANSWER("\x81\x80\x00\x01\x00\x00\x00\x00\x00\x00", 10);
constexpr std::string_view HDR_NXDOMAIN("\x81\x83\x00\x01\x00\x00\x00\x00\x00\x00", 10);

// Records whose NAME points back at the echoed question (offset 12).
constexpr std::string_view HEALTH_A("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x0A\x00\x04\x7F\x00\x00\x01", 16);
constexpr std::string_view HEALTH_AAAA(
    "\xC0\x0C\x00\x1C\x00\x01\x00\x00\x00\x0A\x00\x10"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01",
    28);
constexpr std::string_view BLOCKED_A("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x00\x00\x00\x00", 16);
constexpr std::string_view BLOCKED_AAAA(
    "\xC0\x0C\x00\x1C\x00\x01\x00\x00\x00\x3C\x00\x10"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
    28);

constexpr std::uint16_t TYPE_A = 1;
constexpr std::uint16_t TYPE_AAAA = 28;

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

std::uint16_t u16_at(std::string_view s, std::size_t i) {
  return static_cast<std::uint16_t>((byte_at(s, i) << 8) | byte_at(s, i + 1));
}

char fold(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

struct Pieces {
  std::string_view header;
  std::string_view record;
};

std::optional<std::string> build_answer(std::string_view query, Pieces a, Pieces aaaa, Pieces other) {
  const DnsQuestion q = _parse_dns_question(query);
  if (q.empty()) return std::nullopt;
  const Pieces& p = q.qtype == TYPE_A ? a : q.qtype == TYPE_AAAA ? aaaa : other;
  std::string out;
  out.reserve(2 + p.header.size() + (q.question_end_idx - DNS_HEADER_SIZE) + p.record.size());
  out.append(query.substr(0, 2));
  out.append(p.header);
  out.append(query.substr(DNS_HEADER_SIZE, q.question_end_idx - DNS_HEADER_SIZE));
  out.append(p.record);
  return out;
}

}  // namespace

DnsQuestion _parse_dns_question(std::string_view data) {
  const std::size_t n = data.size();
  if (n < MIN_QUESTION_MESSAGE) return {};
  std::string name;
  bool first = true;
  std::size_t p = DNS_HEADER_SIZE;
  while (p < n) {
    const std::size_t len = byte_at(data, p);
    if (len == 0) {
      if (p + 5 > n) return {};
      return DnsQuestion{std::move(name), u16_at(data, p + 1), u16_at(data, p + 3), p + 5};
    }
    // A compression pointer has nothing to point back at in a question we
    // echo; lengths 0x40-0xBF are read as plain (over-long) labels.
    if ((len & 0xC0) == 0xC0) return {};
    // The label must leave room for at least the next length byte.
    if (p + 1 + len >= n) return {};
    if (!first) name.push_back('.');
    first = false;
    for (std::size_t i = p + 1; i < p + 1 + len; ++i) {
      const unsigned char c = byte_at(data, i);
      if (c < 0x80) name.push_back(fold(c));
    }
    p += 1 + len;
  }
  return {};
}

std::optional<std::string> _build_health_dns_response(std::string_view query) {
  return build_answer(query, {HDR_ONE_ANSWER, HEALTH_A}, {HDR_ONE_ANSWER, HEALTH_AAAA}, {HDR_NO_ANSWER, {}});
}

std::optional<std::string> _build_blocked_dns_response(std::string_view query) {
  return build_answer(query, {HDR_ONE_ANSWER, BLOCKED_A}, {HDR_ONE_ANSWER, BLOCKED_AAAA}, {HDR_NXDOMAIN, {}});
}

std::string _build_truncated_dns_response(std::string_view query, std::string_view answer) {
  const DnsQuestion q = _parse_dns_question(query);
  std::array<char, DNS_HEADER_SIZE> hdr{};
  hdr[0] = query.size() > 0 ? query[0] : 0;
  hdr[1] = query.size() > 1 ? query[1] : 0;
  // Keep what the upstream said (QR, opcode, RD, RA, rcode); add TC.
  hdr[2] = static_cast<char>((answer.size() > 2 ? byte_at(answer, 2) : 0x81) | 0x02);
  hdr[3] = answer.size() > 3 ? answer[3] : static_cast<char>(0x80);
  hdr[5] = q.empty() ? 0 : 1;
  std::string out(hdr.data(), hdr.size());
  if (!q.empty()) out.append(query.substr(DNS_HEADER_SIZE, q.question_end_idx - DNS_HEADER_SIZE));
  return out;
}

std::string dns_question_key(std::string_view message) {
  const DnsQuestion q = _parse_dns_question(message);
  if (q.empty()) return {};
  std::string key;
  key.reserve(q.question_end_idx - DNS_HEADER_SIZE);
  // The parser has already checked every label lies inside the message.
  std::size_t p = DNS_HEADER_SIZE;
  while (byte_at(message, p) != 0) {
    const std::size_t len = byte_at(message, p);
    key.push_back(message[p]);
    for (std::size_t i = p + 1; i <= p + len; ++i) key.push_back(fold(byte_at(message, i)));
    p += 1 + len;
  }
  key.append(message.substr(p, q.question_end_idx - p));  // zero byte, QTYPE, QCLASS
  return key;
}

bool dns_reply_matches_query(std::string_view query, std::string_view reply) {
  if (query.size() < DNS_HEADER_SIZE || reply.size() < DNS_HEADER_SIZE) return false;
  if (!dns_is_response(reply)) return false;
  if (dns_message_id(reply) != dns_message_id(query)) return false;
  const std::string want = dns_question_key(query);
  return !want.empty() && dns_question_key(reply) == want;
}

}  // namespace q72
