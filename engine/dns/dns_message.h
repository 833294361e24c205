#pragma once
// Reading the question of a DNS message and the answers the resolver builds
// itself (health check, blocked names, truncation). Messages are byte strings
// in RFC 1035 wire form; every function here is pure and never throws.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/helper_protocol.h"

namespace q72 {

// The health-check name a supervising process asks to see that we answer.
inline constexpr std::string_view HEALTH_CHECK_NAME = HEALTH_QUERY_NAME;

// Largest DNS message any transport can carry (TCP's 16-bit length).
inline constexpr std::size_t DNS_MAX_MESSAGE = 65535;
inline constexpr std::size_t DNS_HEADER_SIZE = 12;

// The first question of a message. The empty form ("", 0, 0, 0) means the
// message holds no usable question; a parsed root-name question also has an
// empty qname, but its question_end_idx is at least 17.
struct DnsQuestion {
  std::string qname;  // labels joined by ".", A-Z lowered, bytes >= 0x80 dropped
  std::uint16_t qtype = 0;
  std::uint16_t qclass = 0;
  std::size_t question_end_idx = 0;  // first byte after QCLASS; 0 in the empty form

  bool empty() const { return question_end_idx == 0; }
  bool operator==(const DnsQuestion&) const = default;
};

DnsQuestion parse_dns_question(std::string_view data);

// The same reading without allocating: the name text goes into `name_buf`.
// A name longer than the buffer (possible only with over-long labels) leaves
// qname empty and name_fits false, and the caller reads it the other way.
struct DnsQuestionRef {
  std::string_view qname;  // inside name_buf
  std::uint16_t qtype = 0;
  std::uint16_t qclass = 0;
  std::size_t question_end_idx = 0;  // 0: no usable question
  bool name_fits = true;
  bool name_has_high_bytes = false;  // qname lacks bytes the question had

  bool empty() const { return question_end_idx == 0; }
};
DnsQuestionRef read_dns_question(std::string_view data, std::span<char> name_buf);

// The domain a name is counted under when upstream work is shared out: its
// last two labels ("a.b.example.com" gives "example.com"), the name itself
// when it has fewer. So the endless fresh names a flood makes up under one
// domain all count as that one domain.
std::string_view dns_name_domain(std::string_view qname);
// The same for the question of a message; empty without a question.
std::string dns_question_domain(std::string_view data);

// The question's name as the client asked it, for people to read: labels
// joined by ".", A-Z lowered, bytes >= 0x80 kept and read as UTF-8 (a
// sequence that is not valid becomes U+FFFD). Empty without a question.
std::string dns_question_name_as_asked(std::string_view data);

// The health answer (127.0.0.1 / ::1, TTL 10) or no value without a question.
std::optional<std::string> build_health_dns_response(std::string_view query);
// The blocked answer (0.0.0.0 / ::, TTL 60; NXDOMAIN for other types) or no
// value without a question.
std::optional<std::string> build_blocked_dns_response(std::string_view query);

// The same answers written into `out` (its capacity is reused) for a query
// whose question `q` was read by read_dns_question.
void build_health_dns_response_into(std::string_view query, const DnsQuestionRef& q, std::string& out);
void build_blocked_dns_response_into(std::string_view query, const DnsQuestionRef& q, std::string& out);

// A reply telling a UDP client to ask again over TCP: the query's ID, the
// answer's flags with TC set, the query's question echoed and no records.
// A stub resolver only retries when the reply matches its question, so the
// question comes from the query; without one QDCOUNT is 0.
std::string build_truncated_dns_response(std::string_view query, std::string_view answer);

// The question exactly as it appears on the wire (name, QTYPE, QCLASS) with
// the letters of the labels case-folded, or the empty text without a usable
// question. Unlike qname it keeps every byte and the label boundaries, so two
// different questions never share a key.
std::string dns_question_key(std::string_view message);
// The same key written into `buf`, for the question `q` read from `message`;
// empty without a question or when the key does not fit.
std::string_view dns_question_key_into(std::string_view message, const DnsQuestionRef& q, std::span<char> buf);

// True when `reply` is a response (QR set) to `query`: same ID and the same
// question (name compared without letter case, type and class exactly).
bool dns_reply_matches_query(std::string_view query, std::string_view reply);

// Where the TTLs of an answer's records lie and how long the answer may be
// reused. `min_ttl` is the smallest TTL of the answer and authority records
// and, for a negative answer (NXDOMAIN, or no answer records), the TTL and
// the MINIMUM field of its SOA as well (RFC 2308; found in the authority or,
// as some servers send it, the additional section); TTLs with the top bit set
// count as 0 (RFC 2181). Without any of these it is empty: nothing says how
// long such an answer stays true. `ttl_offsets` holds the offset of every
// record's TTL field but the OPT pseudo-record's, whose field is flags.
struct DnsRecordTtls {
  std::size_t question_end = 0;
  std::optional<std::uint32_t> min_ttl;
  std::vector<std::uint16_t> ttl_offsets;
};
// No value when the message is not a whole, well-formed response of one
// question (every record must lie inside it).
std::optional<DnsRecordTtls> read_dns_record_ttls(std::string_view message);

// Header fields of a message of at least 12 bytes.
inline std::uint16_t dns_message_id(std::string_view m) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(m[0]) << 8) |
                                    static_cast<unsigned char>(m[1]));
}
inline int dns_rcode(std::string_view m) { return static_cast<unsigned char>(m[3]) & 0x0F; }
inline bool dns_is_truncated(std::string_view m) { return (static_cast<unsigned char>(m[2]) & 0x02) != 0; }
inline bool dns_is_response(std::string_view m) { return (static_cast<unsigned char>(m[2]) & 0x80) != 0; }

}  // namespace q72
