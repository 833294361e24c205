#include "engine/dns/dns_message.h"

#include <array>
#include <cstring>

#include "common/text_util.h"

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

struct QuestionFields {
  std::uint16_t qtype = 0;
  std::uint16_t qclass = 0;
  std::size_t end = 0;
  bool high_bytes = false;  // the name had bytes >= 0x80
};

// Walks the first question, handing each byte of the name text (labels
// joined by ".", A-Z lowered, bytes >= 0x80 dropped unless KEEP_HIGH) to
// `push`. False when the message holds no usable question.
template <bool KEEP_HIGH = false, class Push>
bool read_question(std::string_view data, Push&& push, QuestionFields& out) {
  const std::size_t n = data.size();
  if (n < MIN_QUESTION_MESSAGE) return false;
  bool first = true;
  bool high_bytes = false;
  std::size_t p = DNS_HEADER_SIZE;
  while (p < n) {
    const std::size_t len = byte_at(data, p);
    if (len == 0) {
      if (p + 5 > n) return false;
      out = QuestionFields{u16_at(data, p + 1), u16_at(data, p + 3), p + 5, high_bytes};
      return true;
    }
    // A compression pointer has nothing to point back at in a question we
    // echo; lengths 0x40-0xBF are read as plain (over-long) labels.
    if ((len & 0xC0) == 0xC0) return false;
    // The label must leave room for at least the next length byte.
    if (p + 1 + len >= n) return false;
    if (!first) push('.');
    first = false;
    for (std::size_t i = p + 1; i < p + 1 + len; ++i) {
      const unsigned char c = byte_at(data, i);
      if (c < 0x80) {
        push(fold(c));
        continue;
      }
      high_bytes = true;
      if constexpr (KEEP_HIGH) push(static_cast<char>(c));
    }
    p += 1 + len;
  }
  return false;
}

struct Pieces {
  std::string_view header;
  std::string_view record;
};

// The answer of `p` for a query whose question ends at q_end.
void build_answer_into(std::string_view query, std::size_t q_end, const Pieces& p, std::string& out) {
  out.clear();
  out.reserve(2 + p.header.size() + (q_end - DNS_HEADER_SIZE) + p.record.size());
  out.append(query.substr(0, 2));
  out.append(p.header);
  out.append(query.substr(DNS_HEADER_SIZE, q_end - DNS_HEADER_SIZE));
  out.append(p.record);
}

const Pieces& pick(std::uint16_t qtype, const Pieces& a, const Pieces& aaaa, const Pieces& other) {
  return qtype == TYPE_A ? a : qtype == TYPE_AAAA ? aaaa : other;
}

const Pieces HEALTH_PIECES[3] = {{HDR_ONE_ANSWER, HEALTH_A}, {HDR_ONE_ANSWER, HEALTH_AAAA}, {HDR_NO_ANSWER, {}}};
const Pieces BLOCKED_PIECES[3] = {{HDR_ONE_ANSWER, BLOCKED_A}, {HDR_ONE_ANSWER, BLOCKED_AAAA}, {HDR_NXDOMAIN, {}}};

std::optional<std::string> build_answer(std::string_view query, const Pieces (&pieces)[3]) {
  const DnsQuestion q = parse_dns_question(query);
  if (q.empty()) return std::nullopt;
  std::string out;
  build_answer_into(query, q.question_end_idx, pick(q.qtype, pieces[0], pieces[1], pieces[2]), out);
  return out;
}

// The question's wire bytes from offset 12 up to q_end, letters of the
// labels case-folded, into `out` (q_end - 12 bytes). The question must have
// been read already: every label lies inside the message.
void write_question_key(std::string_view message, std::size_t q_end, char* out) {
  std::size_t p = DNS_HEADER_SIZE;
  while (byte_at(message, p) != 0) {
    const std::size_t len = byte_at(message, p);
    *out++ = message[p];
    for (std::size_t i = p + 1; i <= p + len; ++i) *out++ = fold(byte_at(message, i));
    p += 1 + len;
  }
  const std::string_view rest = message.substr(p, q_end - p);  // zero byte, QTYPE, QCLASS
  std::memcpy(out, rest.data(), rest.size());
}

}  // namespace

DnsQuestion parse_dns_question(std::string_view data) {
  std::string name;
  QuestionFields f;
  if (!read_question(data, [&](char c) { name.push_back(c); }, f)) return {};
  return DnsQuestion{std::move(name), f.qtype, f.qclass, f.end};
}

DnsQuestionRef read_dns_question(std::string_view data, std::span<char> name_buf) {
  std::size_t n = 0;
  bool fits = true;
  QuestionFields f;
  const bool ok = read_question(data, [&](char c) {
    if (n < name_buf.size()) name_buf[n++] = c;
    else fits = false;
  }, f);
  DnsQuestionRef r;
  if (!ok) return r;
  r.name_fits = fits;
  r.qname = std::string_view(name_buf.data(), fits ? n : 0);
  r.qtype = f.qtype;
  r.qclass = f.qclass;
  r.question_end_idx = f.end;
  r.name_has_high_bytes = f.high_bytes;
  return r;
}

std::string_view dns_name_domain(std::string_view qname) {
  const std::size_t last = qname.rfind('.');
  if (last == std::string_view::npos || last == 0) return qname;
  const std::size_t before = qname.rfind('.', last - 1);
  return before == std::string_view::npos ? qname : qname.substr(before + 1);
}

std::string dns_question_domain(std::string_view data) {
  std::array<char, 256> name_buf;
  const DnsQuestionRef q = read_dns_question(data, name_buf);
  if (q.name_fits) return std::string(dns_name_domain(q.qname));
  return std::string(dns_name_domain(parse_dns_question(data).qname));
}

std::string dns_question_name_as_asked(std::string_view data) {
  std::string name;
  QuestionFields f;
  if (!read_question<true>(data, [&](char c) { name.push_back(c); }, f)) return {};
  return utf8_sanitize(name);
}

std::optional<std::string> build_health_dns_response(std::string_view query) {
  return build_answer(query, HEALTH_PIECES);
}

std::optional<std::string> build_blocked_dns_response(std::string_view query) {
  return build_answer(query, BLOCKED_PIECES);
}

void build_health_dns_response_into(std::string_view query, const DnsQuestionRef& q, std::string& out) {
  build_answer_into(query, q.question_end_idx, pick(q.qtype, HEALTH_PIECES[0], HEALTH_PIECES[1], HEALTH_PIECES[2]), out);
}

void build_blocked_dns_response_into(std::string_view query, const DnsQuestionRef& q, std::string& out) {
  build_answer_into(query, q.question_end_idx, pick(q.qtype, BLOCKED_PIECES[0], BLOCKED_PIECES[1], BLOCKED_PIECES[2]),
                    out);
}

std::string build_truncated_dns_response(std::string_view query, std::string_view answer) {
  const DnsQuestion q = parse_dns_question(query);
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
  const DnsQuestion q = parse_dns_question(message);
  if (q.empty()) return {};
  std::string key(q.question_end_idx - DNS_HEADER_SIZE, '\0');
  write_question_key(message, q.question_end_idx, key.data());
  return key;
}

std::string_view dns_question_key_into(std::string_view message, const DnsQuestionRef& q, std::span<char> buf) {
  if (q.empty()) return {};
  const std::size_t n = q.question_end_idx - DNS_HEADER_SIZE;
  if (n > buf.size()) return {};
  write_question_key(message, q.question_end_idx, buf.data());
  return std::string_view(buf.data(), n);
}

namespace {

constexpr std::uint16_t TYPE_SOA = 6;
constexpr std::uint16_t TYPE_OPT = 41;
constexpr std::size_t SOA_FIXED_FIELDS = 20;  // serial, refresh, retry, expire, minimum

std::uint32_t u32_at(std::string_view s, std::size_t i) {
  return (static_cast<std::uint32_t>(u16_at(s, i)) << 16) | u16_at(s, i + 2);
}

// Offset just past the name at p (labels, ending in a zero byte or a
// compression pointer), or 0 when it runs past the message.
std::size_t skip_name(std::string_view m, std::size_t p) {
  while (p < m.size()) {
    const std::size_t len = byte_at(m, p);
    if (len == 0) return p + 1;
    if ((len & 0xC0) == 0xC0) return p + 2 <= m.size() ? p + 2 : 0;
    if ((len & 0xC0) != 0) return 0;
    p += 1 + len;
  }
  return 0;
}

}  // namespace

std::optional<DnsRecordTtls> read_dns_record_ttls(std::string_view m) {
  if (m.size() < DNS_HEADER_SIZE || !dns_is_response(m) || u16_at(m, 4) != 1) return std::nullopt;
  const DnsQuestion q = parse_dns_question(m);
  if (q.empty()) return std::nullopt;
  const unsigned answers = u16_at(m, 6);
  const unsigned authority = u16_at(m, 8);
  const unsigned records = answers + authority + u16_at(m, 10);
  const bool negative = dns_rcode(m) == 3 || answers == 0;

  DnsRecordTtls out;
  out.question_end = q.question_end_idx;
  auto lower = [&out](std::uint32_t ttl) {
    if (ttl > 0x7FFFFFFFu) ttl = 0;
    if (!out.min_ttl || ttl < *out.min_ttl) out.min_ttl = ttl;
  };
  std::size_t p = q.question_end_idx;
  for (unsigned i = 0; i < records; ++i) {
    p = skip_name(m, p);
    if (p == 0 || p + 10 > m.size()) return std::nullopt;
    const std::uint16_t type = u16_at(m, p);
    const std::size_t ttl_at = p + 4;
    const std::size_t rdlength = u16_at(m, p + 8);
    const std::size_t rdata = p + 10;
    if (rdata + rdlength > m.size() || ttl_at > 0xFFFF) return std::nullopt;
    if (type != TYPE_OPT) out.ttl_offsets.push_back(static_cast<std::uint16_t>(ttl_at));
    if (i < answers + authority && type != TYPE_OPT) lower(u32_at(m, ttl_at));
    // Some servers put a negative answer's SOA among the additional records.
    if (negative && i >= answers && type == TYPE_SOA && rdlength >= SOA_FIXED_FIELDS + 2) {
      lower(u32_at(m, ttl_at));
      // The MINIMUM field closes the SOA's data, behind its two names.
      lower(u32_at(m, rdata + rdlength - 4));
    }
    p = rdata + rdlength;
  }
  return out;
}

bool dns_reply_matches_query(std::string_view query, std::string_view reply) {
  if (query.size() < DNS_HEADER_SIZE || reply.size() < DNS_HEADER_SIZE) return false;
  if (!dns_is_response(reply)) return false;
  if (dns_message_id(reply) != dns_message_id(query)) return false;
  const std::string want = dns_question_key(query);
  return !want.empty() && dns_question_key(reply) == want;
}

}  // namespace q72
