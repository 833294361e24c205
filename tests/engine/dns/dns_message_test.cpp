/*
 * Checks the DNS message functions against messages spelled out byte by byte, so the wire format
 * is fixed by literals and not by a second encoder. Most tests are tables: a query is built with
 * hex or make_query, passed to a parser, builder, key or matching function, and compared with the
 * expected bytes or fields. parse_dns_question is the common ground, since the builders answer
 * exactly what it accepts and its question_end_idx marks the bytes they echo. No state passes
 * between tests; they share only the constant queries at the top.
 */
#include "engine/dns/dns_message.h"

#include <gtest/gtest.h>

#include "tests/engine/dns/dns_test_util.h"

using namespace q72;
using q72test::hex;
using q72test::make_query;
using q72test::to_hex;

namespace q72 {
// Lives in namespace q72 because gtest finds PrintTo by argument-dependent lookup. The fields
// print in the order of the brace initialisers below, so a failure can be compared with the table
// row directly.
void PrintTo(const DnsQuestion& q, std::ostream* os) {
  *os << "(\"" << q.qname << "\", " << q.qtype << ", " << q.qclass << ", " << q.question_end_idx << ")";
}
}  // namespace q72

namespace {

// The name is three length-prefixed labels (7, 3 and 8 bytes) and a zero byte, 22 bytes in all.
// With the 12-byte header and 4 bytes of type and class the question ends at 38.
const std::string HEALTH_QUERY = hex(
    "12 34 01 00 00 01 00 00 00 00 00 00"
    "07 5F 68 65 61 6C 74 68 03 71 37 32 08 69 6E 74 65 72 6E 61 6C 00 00 01 00 01");
const std::string ADS_AAAA = hex("AB CD 01 00 00 01 00 00 00 00 00 00 03 61 64 73 00 00 1C 00 01");
// Type 0x0F (MX) is one that neither builder has a record for, which shows how their empty answers
// differ.
const std::string ADS_MX = hex("AB CE 01 00 00 01 00 00 00 00 00 00 03 61 64 73 00 00 0F 00 01");
// Kept as text, unlike the queries above, so it must go through hex() before bytes are appended.
const std::string HDR = "12 34 01 00 00 01 00 00 00 00 00 00";

}  // namespace

TEST(DnsMessage, WorkedExamplesByteForByte) {
  EXPECT_EQ(parse_dns_question(HEALTH_QUERY), (DnsQuestion{"_health.q72.internal", 1, 1, 38}));
  auto health = build_health_dns_response(HEALTH_QUERY);
  ASSERT_TRUE(health);
  // Both sides pass through to_hex so that spacing in the literals doesn't matter and a mismatch
  // prints as readable bytes.
  EXPECT_EQ(to_hex(*health),
            to_hex(hex("12 34 81 80 00 01 00 01 00 00 00 00"
                       "07 5F 68 65 61 6C 74 68 03 71 37 32 08 69 6E 74 65 72 6E 61 6C 00 00 01 00 01"
                       "C0 0C 00 01 00 01 00 00 00 0A 00 04 7F 00 00 01")));
  // 38 echoed bytes plus a 16-byte A record: pointer 2, type 2, class 2, TTL 4, length 2, address
  // 4.
  EXPECT_EQ(health->size(), 54u);

  EXPECT_EQ(parse_dns_question(ADS_AAAA), (DnsQuestion{"ads", 28, 1, 21}));
  auto blocked = build_blocked_dns_response(ADS_AAAA);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(to_hex(*blocked), to_hex(hex("AB CD 81 80 00 01 00 01 00 00 00 00 03 61 64 73 00 00 1C 00 01"
                                         "C0 0C 00 1C 00 01 00 00 00 3C 00 10"
                                         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
  // 21 echoed bytes plus 28 for the AAAA record, whose address takes 16 bytes instead of 4.
  EXPECT_EQ(blocked->size(), 49u);

  // A blocked name without a record to give is NXDOMAIN (low four bits of 83 are 3), while the
  // health builder below answers the same query with no error and no records (80).
  EXPECT_EQ(to_hex(*build_blocked_dns_response(ADS_MX)),
            "AB CE 81 83 00 01 00 00 00 00 00 00 03 61 64 73 00 00 0F 00 01");
  EXPECT_EQ(to_hex(*build_health_dns_response(ADS_MX)),
            "AB CE 81 80 00 01 00 00 00 00 00 00 03 61 64 73 00 00 0F 00 01");
}

TEST(DnsMessage, RecordsForEachTypeAndBuilder) {
  struct Case {
    unsigned qtype;
    bool health;
    const char* flags_counts;  // bytes 2..11
    // Empty means no answer record; ANCOUNT in flags_counts must then be 0 as well.
    const char* record;
  };
  const Case cases[] = {
      {1, true, "81 80 00 01 00 01 00 00 00 00", "C0 0C 00 01 00 01 00 00 00 0A 00 04 7F 00 00 01"},
      {28, true, "81 80 00 01 00 01 00 00 00 00",
       "C0 0C 00 1C 00 01 00 00 00 0A 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
      {255, true, "81 80 00 01 00 00 00 00 00 00", ""},
      {1, false, "81 80 00 01 00 01 00 00 00 00", "C0 0C 00 01 00 01 00 00 00 3C 00 04 00 00 00 00"},
      {255, false, "81 83 00 01 00 00 00 00 00 00", ""},
      {16, false, "81 83 00 01 00 00 00 00 00 00", ""},
  };
  // The expected flags have RD set although the query clears it, and the records carry class 1
  // although the question says 3: both are fixed by the builder, and only the ID and question come
  // from the query.
  for (const auto& c : cases) {
    // Odd query flags (QR, opcode 2, no RD, AD) and class CH must not show through.
    std::string q = hex("77 01 90 20 00 01 00 00 00 00 00 01") + q72test::wire_name("Ads.Example") +
                    q72test::u16(c.qtype) + q72test::u16(3);
    // An EDNS OPT record after the question is not copied.
    q += hex("00 00 29 04 D0 00 00 00 00 00 00");
    auto a = c.health ? build_health_dns_response(q) : build_blocked_dns_response(q);
    ASSERT_TRUE(a) << c.qtype;
    // Cuts the 12-byte header and the 11-byte OPT record: 40 - 12 - 11 leaves 17, a 13-byte name
    // plus type and class.
    const std::string question = q.substr(12, q.size() - 12 - 11);
    const std::string want = hex("77 01") + hex(c.flags_counts) + question + hex(c.record);
    EXPECT_EQ(to_hex(*a), to_hex(want)) << c.qtype << " health=" << c.health;
  }
}

TEST(DnsMessage, ParserEdgeCases) {
  struct Case {
    const char* what;
    // A std::string because messages hold zero bytes, at which a C string would end.
    std::string msg;
    DnsQuestion want;
  };
  const std::string h = hex(HDR);
  // The smallest readable message is 17 bytes: header, root name, type and class. Length bytes
  // from 0xC0 up are refused, compression pointers included, while 0x40 to 0xBF count as plain
  // lengths. Dropping high bytes shortens the name but not the index: in "label of only high
  // bytes" the middle label becomes empty, giving "a..b", yet the end stays 12 + 2 + 3 + 2 + 1 + 4
  // = 24.
  const Case cases[] = {
      {"empty", "", {}},
      {"header only", h, {}},
      {"16 bytes", h + hex("00 00 01 00"), {}},
      {"root name, 17 bytes", h + hex("00 00 01 00 01"), {"", 1, 1, 17}},
      {"zero byte then 3 bytes", h + hex("03 61 62 63 00 00 01 00"), {}},
      {"zero byte then exactly 4", h + hex("03 61 62 63 00 00 01 00 01"), {"abc", 1, 1, 21}},
      {"pointer as first label", h + hex("C0 0C 00 01 00 01"), {}},
      {"pointer after a label", h + hex("01 61 C0 0C 00 01 00 01"), {}},
      {"0xFF length", h + hex("FF 61 00 00 01 00 01"), {}},
      {"0x40 read as a length", h + std::string(1, '\x40') + std::string(64, 'a') + hex("00 00 01 00 01"),
       {std::string(64, 'a'), 1, 1, 12 + 1 + 64 + 5}},
      {"0xBF read as a length", h + std::string(1, '\xBF') + std::string(191, 'B') + hex("00 00 10 00 01"),
       {std::string(191, 'b'), 16, 1, 12 + 1 + 191 + 5}},
      {"label ends on last byte", h + hex("03 61 62 63 01 64"), {}},
      {"label ends one before last byte", h + hex("03 61 62 63 01 64 00"), {}},
      {"label runs past end", h + hex("09 61 62 63 00 00 01 00 01"), {}},
      {"no zero byte at all", h + hex("01 61 01 62 01 63"), {}},
      {"upper case lowered only A-Z", h + hex("05 41 5A 5B 40 7A 00 00 01 00 01"), {"az[@z", 1, 1, 23}},
      {"high bytes dropped", h + hex("04 61 80 FF 62 00 00 01 00 01"), {"ab", 1, 1, 22}},
      {"label of only high bytes", h + hex("01 61 02 C3 A9 01 62 00 00 01 00 01"), {"a..b", 1, 1, 24}},
      {"dot and control bytes kept", h + hex("03 61 2E 01 00 00 01 00 01"), {"a.\x01", 1, 1, 21}},
      {"QDCOUNT 0 still read", hex("12 34 01 00 00 00 00 00 00 00 00 00 01 61 00 00 01 00 01"), {"a", 1, 1, 19}},
      {"response still read", hex("12 34 81 80 00 01 00 01 00 00 00 00 01 61 00 00 01 00 01") + hex("C0 0C"),
       {"a", 1, 1, 19}},
      {"OPT record ignored", make_query(1, "x.y", 1) + hex("00 00 29 10 00 00 00 00 00 00 00"), {"x.y", 1, 1, 21}},
      {"class CH kept", make_query(1, "x", 16, 3), {"x", 16, 3, 19}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dns_question(c.msg), c.want) << c.what;
    // The builders answer exactly the messages the reader accepts.
    EXPECT_EQ(build_health_dns_response(c.msg).has_value(), !c.want.empty()) << c.what;
    // The root question has an empty qname but still gets an answer, so empty() on a DnsQuestion
    // must not go by the name alone.
    EXPECT_EQ(build_blocked_dns_response(c.msg).has_value(), !c.want.empty()) << c.what;
  }
}

// What the query log shows: the name as it was asked, where the filter's
// name has lost every byte outside ASCII.
TEST(DnsMessage, NameAsAskedKeepsLettersOutsideAscii) {
  const std::string h = hex(HDR);
  const std::string tail = hex("00 00 01 00 01");
  struct Case {
    const char* what;
    // The literals are split after a hex escape because the escape takes every hex digit that
    // follows: "\x07Example" would read the E as part of the number. Lengths count bytes, so three
    // two-byte letters need 06.
    std::string msg;
    std::string asked;
  } cases[] = {
      {"a first label of Turkish letters", h + "\x06" "\xC3\xA7\xC4\x9F\xC5\x9F" "\x07" "Example" "\x03" "com" + tail,
       "çğş.example.com"},
      {"letters inside a label", h + "\x04" "\xC3\xA7" "ay" "\x03" "com" + tail, "çay.com"},
      {"only ASCII", make_query(1, "Ads.Example", 1), "ads.example"},
      {"bytes that are no UTF-8", h + "\x03" "a\xFF" "b" + tail, "a\xEF\xBF\xBD" "b"},
      {"no question", h, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dns_question_name_as_asked(c.msg), c.asked) << c.what;
  // All six bytes of the first label are dropped but its dot stays, hence the leading dot.
  EXPECT_EQ(parse_dns_question(cases[0].msg).qname, ".example.com") << "the filter's name, unchanged";
}

TEST(DnsMessage, AnswersEchoQuestionCaseAndRootName) {
  const std::string mixed = make_query(0x0102, "AdS.ExAmPle", 1);
  EXPECT_EQ(parse_dns_question(mixed).qname, "ads.example");
  auto a = build_blocked_dns_response(mixed);
  ASSERT_TRUE(a);
  // The length stops the comparison before the answer record. Bytes are compared exactly, so
  // echoing the lowercased qname would fail here.
  EXPECT_EQ(a->substr(12, mixed.size() - 12), mixed.substr(12));

  // The root name is a single zero byte at offset 12, so the record's C0 0C pointer is still
  // valid.
  const std::string root = hex(HDR) + hex("00 00 01 00 01");
  EXPECT_EQ(to_hex(*build_health_dns_response(root)),
            "12 34 81 80 00 01 00 01 00 00 00 00 00 00 01 00 01 C0 0C 00 01 00 01 00 00 00 0A 00 04 7F 00 00 01");
}

TEST(DnsMessage, TruncatedResponseIsAWellFormedMessage) {
  const std::string query = make_query(0xBEEF, "Big.Example", 16) + hex("00 00 29 04 D0 00 00 00 00 00 00");
  // An upstream answer with another ID, AA, RA, NXDOMAIN and counts that must not survive.
  const std::string answer = hex("11 11 85 83 00 01 00 05 00 02 00 03") + std::string(1300, 'x');
  const std::string tc = build_truncated_dns_response(query, answer);
  // The ID is the query's, and the flags are the answer's with TC added: 85 | 02 = 87, and 83
  // stays. Of the counts only the question's remains.
  EXPECT_EQ(to_hex(tc.substr(0, 12)), "BE EF 87 83 00 01 00 00 00 00 00 00");
  // Reading tc to its end also proves that neither the 1300 answer bytes nor the query's OPT
  // record follow the question.
  EXPECT_EQ(tc.substr(12), query.substr(12, parse_dns_question(query).question_end_idx - 12));
  EXPECT_TRUE(dns_is_truncated(tc));
  EXPECT_TRUE(dns_reply_matches_query(query, tc));

  // No question in the query: nothing to echo, QDCOUNT 0.
  const std::string bare = hex("00 07 01 00 00 01 00 00 00 00 00 00");
  // The query claims one question but ends after its header, so the count follows what could be
  // read, not the query's own QDCOUNT.
  EXPECT_EQ(to_hex(build_truncated_dns_response(bare, answer)), "00 07 87 83 00 00 00 00 00 00 00 00");
}

TEST(DnsMessage, QuestionKeyKeepsWireIdentity) {
  struct Case {
    const char* what;
    std::string a, b;
    bool same;
  };
  // The key can't be built from qname: "a.b" as two labels and as one label with a dot parse to
  // the same name, and 61 80 and 61 81 both parse to "a". Each pair must still get different keys.
  const Case cases[] = {
      {"letter case folded", make_query(1, "WWW.Example.COM", 1), make_query(2, "www.example.com", 1), true},
      {"flags and OPT ignored", make_query(1, "a.b", 1) + hex("00 00 29 04 D0 00 00 00 00 00 00"),
       make_query(9, "a.b", 1), true},
      {"type differs", make_query(1, "a.b", 1), make_query(1, "a.b", 28), false},
      // 'A' (0x41) and 'a' (0x61) as type bytes are not letters.
      {"type bytes not folded", make_query(1, "a", 0x0041), make_query(1, "a", 0x0061), false},
      {"class differs", make_query(1, "a.b", 1, 1), make_query(1, "a.b", 1, 3), false},
      {"dot inside a label", make_query(1, "a.b", 1),
       hex("00 01 01 00 00 01 00 00 00 00 00 00 03 61 2E 62 00 00 01 00 01"), false},
      {"high bytes differ", hex("00 01 01 00 00 01 00 00 00 00 00 00 02 61 80 00 00 01 00 01"),
       hex("00 01 01 00 00 01 00 00 00 00 00 00 02 61 81 00 00 01 00 01"), false},
  };
  for (const auto& c : cases) {
    const std::string ka = dns_question_key(c.a), kb = dns_question_key(c.b);
    // Two empty keys would compare equal and let a "same" row pass without any question having
    // been read.
    ASSERT_FALSE(ka.empty()) << c.what;
    ASSERT_FALSE(kb.empty()) << c.what;
    EXPECT_EQ(ka == kb, c.same) << c.what;
  }
  EXPECT_EQ(dns_question_key(hex(HDR)), "");
}

TEST(DnsMessage, ReplyMatching) {
  const std::string q = make_query(0x4242, "Host.Example", 1);
  const std::string good = hex("42 42 81 80 00 01 00 00 00 00 00 00") + q.substr(12);
  struct Case {
    const char* what;
    std::string reply;
    bool ok;
  };
  // Offset 12 holds the first label's length, so 13 is its first letter, the H of "Host".
  std::string upper = good;
  upper[13] = 'h';  // upstream changed letter case
  // Byte 2 goes from 81 to 01, which clears QR and leaves RD, so this row differs from the good
  // reply in one bit.
  std::string query_bit = good;
  query_bit[2] = 0x01;
  // The rows that use make_query drop its header with substr(12) and put the right ID in front, so
  // only the question can cause the mismatch.
  const Case cases[] = {
      {"matching response", good, true},
      {"letter case of name", upper, true},
      {"wrong ID", hex("42 43") + good.substr(2), false},
      {"QR clear", query_bit, false},
      {"other name", hex("42 42 81 80 00 01 00 00 00 00 00 00") + make_query(0, "evil.example", 1).substr(12), false},
      {"other type", hex("42 42 81 80 00 01 00 00 00 00 00 00") + make_query(0, "host.example", 28).substr(12),
       false},
      {"no question", hex("42 42 81 80 00 00 00 00 00 00 00 00"), false},
      {"too short", hex("42 42 81"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(dns_reply_matches_query(q, c.reply), c.ok) << c.what;
}
