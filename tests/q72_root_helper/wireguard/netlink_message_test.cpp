// The attribute layout and the message framing against bytes written out by
// hand from the documented layout.
#include "q72_root_helper/wireguard/netlink_message.h"

#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/q72_root_helper/wireguard/fake_netlink.h"

namespace {

using q72::root_helper::iter_nlas;
using q72::root_helper::nla;
using q72::root_helper::genl_request;
using q72test::Wire;

using Pairs = std::vector<std::pair<unsigned, std::string>>;

// Payloads are copied into strings so that the pairs no longer depend on the buffer; types are
// taken as the iterator reports them, with the flag bits already removed.
Pairs walk(std::string_view buf) {
  Pairs out;
  for (const auto& a : iter_nlas(buf)) out.emplace_back(a.type, std::string(a.payload));
  return out;
}

class NetlinkLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "golden bytes are little-endian";
  }
};

TEST_F(NetlinkLayout, AttributeEncodingTable) {
  struct Case {
    long long type;
    std::string payload;
    bool nested;
    std::string expected;
  };
  const std::string key(32, '\x5a');
  // The length field counts the 4-byte header and the payload but not the fill: "x" gives 4 + 1 =
  // 5 and three zero bytes follow, "wireguard" with its NUL gives 14 and two follow. The explicit
  // sizes given to std::string keep zero bytes that a plain literal would lose.
  const Case cases[] = {
      {1, "", false, Wire().u16(4).u16(1)},
      {2, "x", false, Wire().u16(5).u16(2).text("x").zeros(3)},
      {2, "ab", false, Wire().u16(6).u16(2).text("ab").zeros(2)},
      {7, std::string("\x6c\xca\0\0", 4), false, Wire().u16(8).u16(7).u32(51820)},
      {3, key, false, Wire().u16(36).u16(3).raw(key)},
      {8, "", true, Wire().u16(4).u16(0x8008)},
      {0x8001, "", false, Wire().u16(4).u16(0x8001)},  // the flag is only ever added
      {2, std::string("wireguard\0", 10), false, Wire().u16(14).u16(2).text("wireguard").u8(0).zeros(2)},
  };
  for (const auto& c : cases) EXPECT_EQ(nla(c.type, c.payload, c.nested), c.expected) << c.type;

  // The length field has 16 bits, so 65531 payload bytes are the most that fit: the length reads
  // 65535 and one fill byte brings the whole to 65536. One byte more would need a length of 65536,
  // which has to throw.
  const std::string biggest(65535 - 4, 'k');
  const std::string a = nla(5, biggest);
  ASSERT_EQ(a.size(), 65536u);
  EXPECT_EQ(a.substr(0, 4), Wire().u16(65535).u16(5).bytes());
  EXPECT_EQ(a.back(), '\0');
  EXPECT_THROW(nla(5, biggest + "k"), std::out_of_range);
  EXPECT_THROW(nla(-1, ""), std::out_of_range);
  EXPECT_THROW(nla(0x10000, ""), std::out_of_range);
}

TEST_F(NetlinkLayout, WalkTable) {
  struct Case {
    const char* what;
    std::string buf;
    Pairs expected;
  };
  // The step to the next attribute is the length rounded up to 4, while the payload ends at the
  // exact length. A length below 4 or past the end stops the walk and keeps what was already
  // found. Types keep their low 14 bits, so 0xC002 comes back as 2.
  const Case cases[] = {
      {"empty", "", {}},
      {"three stray bytes", "\x08\0\x01", {}},
      {"header only", Wire().u16(4).u16(9), {{9, ""}}},
      {"length 5 advances by 8", Wire().u16(5).u16(1).text("a").zeros(3).u16(6).u16(2).text("bc").zeros(2),
       {{1, "a"}, {2, "bc"}}},
      {"last one without its fill", Wire().u16(8).u16(1).u32(7).u16(5).u16(3).text("z"),
       {{1, std::string("\x07\0\0\0", 4)}, {3, "z"}}},
      {"flags masked", Wire().u16(4).u16(0x8001).u16(4).u16(0x4001).u16(4).u16(0xC002), {{1, ""}, {1, ""}, {2, ""}}},
      {"length 0 stops", Wire().u16(4).u16(1).u16(0).u16(2).u16(4).u16(3), {{1, ""}}},
      {"length 3 stops", Wire().u16(3).u16(1).u16(4).u16(3), {}},
      {"runs past the end", Wire().u16(6).u16(1).text("ab").zeros(2).u16(40).u16(2).zeros(8), {{1, "ab"}}},
      {"trailing bytes ignored", Wire().u16(4).u16(7).u8(1).u8(2), {{7, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.buf), c.expected) << c.what;

  // Round trip: what the encoder joins, the walk gives back in order.
  const std::string joined = nla(1, "one") + nla(0x8002, "") + nla(9, nla(1, "in"), true) + nla(4, "four");
  // The walk does not descend: attribute 9 comes back with its inner attribute still encoded.
  EXPECT_EQ(walk(joined), (Pairs{{1, "one"}, {2, ""}, {9, nla(1, "in")}, {4, "four"}}));
}

TEST_F(NetlinkLayout, WalkCanStopEarlyAndNeverReadsAhead) {
  // A broken second attribute does not spoil the first one.
  const std::string buf = Wire().u16(6).u16(1).text("ok").zeros(2).u16(1).u16(2);
  auto range = iter_nlas(buf);
  auto it = range.begin();
  ASSERT_NE(it, range.end());
  EXPECT_EQ(it->type, 1);
  EXPECT_EQ(it->payload, "ok");
  // The first attribute takes 6 bytes plus 2 of fill, so the step lands on offset 8, where a
  // length of 1 ends the walk.
  ++it;
  EXPECT_EQ(it, range.end());
}

TEST_F(NetlinkLayout, GenericNetlinkRequestFraming) {
  const std::string attrs = Wire().u16(8).u16(1).u32(99);
  // 28 is 16 bytes of netlink header, 4 of generic header and 8 of attributes.
  EXPECT_EQ(genl_request(0x1234, 0x301, 3, 0, attrs),
            Wire().u32(28).u16(0x1234).u16(0x301).u32(3).u32(0).u8(0).u8(1).u16(0).raw(attrs).bytes());
  EXPECT_THROW(genl_request(0x10000, 1, 1, 0, ""), std::out_of_range);
  EXPECT_THROW(genl_request(-1, 1, 1, 0, ""), std::out_of_range);
}

}  // namespace
