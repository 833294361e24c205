// The blocking host lookup's query and answer scan, without a network.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/dns/doh_lookup.h"

namespace {

using q72::build_doh_lookup_query;
using q72::first_a_record_address;

// Takes ints so that values above 127 can be listed without a narrowing error, and keeps zero
// bytes, which a plain string literal would end at.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// ID 0x5454, flags 0x0100 (recursion desired) and a question count of 1. The ID is fixed, so whole
// queries can be compared byte by byte.
const std::string HEADER = bytes({0x54, 0x54, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0});
const std::string TAIL = bytes({0, 0, 1, 0, 1});  // root label, A, IN

TEST(DohLookupQuery, NameBecomesLabels) {
  // The literals are split because a hex escape takes every hex digit after it: "\x01a" would be
  // the single byte 0x1A.
  const std::string ab = HEADER + "\x01" "a" "\x01" "b" + TAIL;
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"api.cloudflareclient.com", HEADER + "\x03" "api" "\x10" "cloudflareclient" "\x03" "com" + TAIL},
      {"a.b", ab},
      {"a.b.", ab},
      {".a.b", ab},
      {"..a..b..", ab},
      {"", HEADER + TAIL},
      {"...", HEADER + TAIL},
  };
  // Empty labels vanish wherever the dots stand, so "..a..b.." gives the same bytes as "a.b", and
  // a name of dots alone asks for the root.
  for (const auto& c : cases) EXPECT_EQ(build_doh_lookup_query(c.name), c.wire) << c.name;

  // Labels of 64 to 255 bytes go out as they are.
  const std::string long_label(255, 'x');
  // 255 is the largest value the length byte can hold.
  EXPECT_EQ(build_doh_lookup_query(long_label + ".com"),
            HEADER + std::string(1, static_cast<char>(255)) + long_label + "\x03" "com" + TAIL);
}

TEST(DohLookupQuery, UnencodableLabelFailsBeforeAnything) {
  // 256 is the first length that would wrap to 0 in one byte, and a zero byte ends the name.
  EXPECT_THROW(build_doh_lookup_query(std::string(256, 'x') + ".com"), std::length_error);
  EXPECT_THROW(build_doh_lookup_query(std::string(300, 'x')), std::length_error);
  EXPECT_THROW(build_doh_lookup_query("bücher.example"), std::invalid_argument);
}

// A response to "a.b" A: the question, then `answers` records.
std::string response(int ancount, const std::string& records) {
  // The count is passed apart from the records so that a case can make the two disagree. Flags
  // 0x8180 mark a response without error.
  return bytes({0x54, 0x54, 0x81, 0x80, 0, 1, 0, ancount, 0, 0, 0, 0}) + "\x01" "a" "\x01" "b" + TAIL + records;
}
// A record behind a compression pointer to the question's name.
std::string rr(int type, const std::string& rdata) {
  // The data starts after 12 bytes: pointer, type, class, TTL 60 and data length. Type and length
  // fill one byte each here, so both must stay below 256.
  return bytes({0xC0, 0x0C, 0, type, 0, 1, 0, 0, 0, 60, 0, static_cast<int>(rdata.size())}) + rdata;
}

TEST(DohLookupAnswer, FirstUsableARecordWins) {
  // The root label is appended by hand because the literal's own terminator does not become part
  // of the string.
  const std::string cname_rdata = "\x03" "cdn" "\x01" "b" + std::string(1, '\0');
  const std::string a_10_0_0_7 = rr(1, bytes({10, 0, 0, 7}));
  // An owner name written out in labels instead of a pointer.
  const std::string a_by_labels =
      "\x03" "cdn" "\x01" "b" + bytes({0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 1});
  // The scan does not match owner names: cdn.b is accepted for a question about a.b. Records of
  // another type or data length are stepped over. Cutting a record to 11 bytes breaks its length
  // field, and 14 leaves two of the four address bytes.
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> address;
  } cases[] = {
      {"one A record", response(1, rr(1, bytes({93, 184, 216, 34}))), "93.184.216.34"},
      {"CNAME, then A", response(2, rr(5, cname_rdata) + a_10_0_0_7), "10.0.0.7"},
      {"owner name in labels", response(1, a_by_labels), "192.0.2.1"},
      {"A with 3 data bytes skipped", response(2, rr(1, bytes({1, 2, 3})) + a_10_0_0_7), "10.0.0.7"},
      {"AAAA skipped", response(2, rr(28, std::string(16, '\1')) + a_10_0_0_7), "10.0.0.7"},
      {"header and question only (17 bytes)", response(0, ""), std::nullopt},
      {"ANCOUNT 0 hides the record", response(0, a_10_0_0_7), std::nullopt},
      {"ANCOUNT limits the scan", response(1, rr(5, cname_rdata) + a_10_0_0_7), std::nullopt},
      {"fixed fields past the end", response(1, rr(1, bytes({10, 0, 0, 7})).substr(0, 11)), std::nullopt},
      {"data bytes past the end", response(1, rr(1, bytes({10, 0, 0, 7})).substr(0, 14)), std::nullopt},
      {"shorter than a header", "\x54\x54", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_a_record_address(c.body), c.address) << c.what;
}

}  // namespace
