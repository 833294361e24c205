// libFuzzer target: the question reader and the answers built from it must
// hold together for any bytes a client can send.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_util.h"
#include "engine/dns/dns_message.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace q72;
  const std::string_view msg(reinterpret_cast<const char*>(data), size);
  const DnsQuestion q = parse_dns_question(msg);

  const auto health = build_health_dns_response(msg);
  const auto blocked = build_blocked_dns_response(msg);
  const std::string key = dns_question_key(msg);
  check(health.has_value() == !q.empty());
  check(blocked.has_value() == !q.empty());
  check(key.empty() == q.empty());
  if (q.empty()) {
    check(q.qname.empty() && q.qtype == 0 && q.qclass == 0);
    return 0;
  }

  check(q.question_end_idx >= 17 && q.question_end_idx <= size);
  const std::size_t qlen = q.question_end_idx - DNS_HEADER_SIZE;
  check(key.size() == qlen);
  for (char c : q.qname) check(static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z'));
  // The name shown in the log is text, and without its non-ASCII bytes it is
  // the name the filter decided on.
  const std::string asked = dns_question_name_as_asked(msg);
  check(is_valid_utf8(asked));
  std::string ascii;
  for (char c : asked)
    if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
  check(ascii == q.qname);

  const std::size_t record = q.qtype == 1 ? 16 : q.qtype == 28 ? 28 : 0;
  for (const auto* answer : {&*health, &*blocked}) {
    check(answer->size() == DNS_HEADER_SIZE + qlen + record);
    check(answer->compare(0, 2, msg.substr(0, 2)) == 0);
    check(answer->compare(DNS_HEADER_SIZE, qlen, msg.substr(DNS_HEADER_SIZE, qlen)) == 0);
    // What we send back must read as the same question and match the query.
    check(parse_dns_question(*answer).qname == q.qname);
    check(dns_reply_matches_query(msg, *answer));
  }

  const std::string tc = build_truncated_dns_response(msg, *health);
  check(tc.size() == DNS_HEADER_SIZE + qlen);
  check(dns_is_truncated(tc) && dns_reply_matches_query(msg, tc));
  return 0;
}
