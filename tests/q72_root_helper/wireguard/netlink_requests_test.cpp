// The three requests the helper sends to the kernel — family lookup, device
// configuration, device dump — byte for byte, and how each reads the answers
// a kernel can give. The kernel is scripted; the expected bytes are written
// out from the documented layout.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "q72_root_helper/wireguard/base64_key.h"
#include "q72_root_helper/wireguard/genl_family.h"
#include "q72_root_helper/wireguard/wg_handshake.h"
#include "q72_root_helper/wireguard/wg_set_device.h"
#include "tests/q72_root_helper/wireguard/fake_netlink.h"

namespace {

using namespace q72::root_helper;
using q72test::FakeNetlink;
using q72test::nl_done_reply;
using q72test::nl_error_reply;
using q72test::Wire;
using q72test::wg_device_reply;

// 32 bytes 0x11.. and 0x22.. and their Base64 texts.
const std::string PRIV(32, '\x11');
const std::string PUB(32, '\x22');
const std::string PSK(32, '\x33');
// 32 bytes are ten full groups of three and two bytes over, hence 44 characters with a single fill
// at the end.
const std::string PRIV_B64 = "ERERERERERERERERERERERERERERERERERERERERERE=";
const std::string PUB_B64 = "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=";
const std::string PSK_B64 = "MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM=";

class NetlinkRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "golden bytes are little-endian";
  }
};

// ---- family lookup ----------------------------------------------------------

std::string family_reply(std::initializer_list<std::pair<unsigned, std::string>> attrs, uint16_t type = 16) {
  Wire body;
  for (const auto& [t, p] : attrs) {
    body.attr(t, p.size()).raw(p);
    // Fill up to the next multiple of 4, which the attribute's own length does not count: a 2-byte
    // id makes 6 bytes and needs 2 more. The outer remainder turns a fill of 4 into 0 when the
    // size is already aligned.
    body.zeros((4 - (4 + p.size()) % 4) % 4);
  }
  // The length covers both headers, 16 + 4 bytes, and the attributes. Sequence 77 and port 999
  // differ on purpose from the 1 and 0 in the request: the lookup accepts the reply all the same,
  // so these tests also pin down that it does not match replies by those fields.
  return Wire().u32(static_cast<uint32_t>(20 + body.size())).u16(type).u16(0).u32(77).u32(999)
      .u8(1).u8(2).u16(0).raw(body.bytes());
}

TEST_F(NetlinkRequests, FamilyLookupSendsTheDocumentedRequest) {
  FakeNetlink nl([](std::string_view) { return std::vector<std::string>{family_reply({{1, Wire().u16(0x1b)}})}; });
  EXPECT_EQ(get_wireguard_family_id(nl), 0x1b);
  ASSERT_EQ(nl.exchanges().size(), 1u);
  const auto& ex = *nl.exchanges()[0];
  // 36 is 16 + 4 bytes of headers and a 16-byte name attribute, whose length field says 14 because
  // the two fill bytes are left out. The name goes out with its terminating NUL.
  const std::string expected = Wire()
                                   .u32(36).u16(16).u16(1).u32(1).u32(0)  // netlink header
                                   .u8(3).u8(1).u16(0)                    // CTRL_CMD_GETFAMILY, version 1
                                   .u16(14).u16(2).text("wireguard").u8(0).zeros(2);
  ASSERT_EQ(ex.sent.size(), 1u);
  EXPECT_EQ(ex.sent[0], expected);
  EXPECT_EQ(ex.time_limit, std::chrono::milliseconds(3000));
  // One receive has to be enough: the lookup takes the whole answer from a single datagram and
  // does not wait for another.
  EXPECT_EQ(ex.receive_sizes, std::vector<size_t>{4096});
  EXPECT_TRUE(ex.closed);
}

TEST_F(NetlinkRequests, FamilyLookupRepliesTable) {
  struct Case {
    const char* what;
    std::string reply;
    int expected_id;             // -1: fails
    std::string error;           // what() of the failure
  };
  const std::string missing = "Çekirdekte 'wireguard' Netlink ailesi bulunamadı.";
  // Replies need 20 bytes, both headers, before anything is read from them: 19 is an invalid
  // reply, while 20 without attributes is a valid one that lacks the id. An id needs at least two
  // bytes and only the first two count, so the little-endian 0x00070028 gives 0x28. For error
  // messages the number shown is the negated code: -ENOENT becomes 2 with the system's text, while
  // 0 and 5 become 0 and -5 with a fixed text.
  const Case cases[] = {
      {"id first", family_reply({{1, Wire().u16(0x22)}, {2, std::string("wireguard\0", 10)}}), 0x22, ""},
      {"id after name", family_reply({{2, std::string("wireguard\0", 10)}, {1, Wire().u16(0x23)}}), 0x23, ""},
      {"nested flag masked", family_reply({{0x8001, Wire().u16(0x24)}}), 0x24, ""},
      {"short id skipped", family_reply({{1, "\x05"}, {1, Wire().u16(0x25)}}), 0x25, ""},
      {"first usable wins", family_reply({{1, Wire().u16(0x26)}, {1, Wire().u16(0x27)}}), 0x26, ""},
      {"four-byte id reads two", family_reply({{1, Wire().u32(0x00070028)}}), 0x28, ""},
      {"any message type is walked", family_reply({{1, Wire().u16(0x29)}}, 0x1234), 0x29, ""},
      {"19 bytes", std::string(19, '\0'), -1, "Netlink GETFAMILY yanıtı geçersiz."},
      {"20 bytes, no attributes", Wire().u32(20).u16(16).u16(0).u32(1).u32(0).u32(0), -1, missing},
      {"no id attribute", family_reply({{2, std::string("wireguard\0", 10)}}), -1, missing},
      {"kernel error", nl_error_reply(-ENOENT), -1, "[Errno 2] " + q72::root_helper::system_error_text(2)},
      {"error code 0", nl_error_reply(0), -1, "[Errno 0] Netlink hatası"},
      {"positive code", nl_error_reply(5), -1, "[Errno -5] Netlink hatası"},
  };
  for (const auto& c : cases) {
    FakeNetlink nl([&](std::string_view) { return std::vector<std::string>{c.reply}; });
    if (c.expected_id >= 0) {
      EXPECT_EQ(get_wireguard_family_id(nl), c.expected_id) << c.what;
      continue;
    }
    // Only NetlinkError is caught, so a failure of another type leaves the loop and fails the
    // whole test.
    try {
      get_wireguard_family_id(nl);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const NetlinkError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.what;
    }
    EXPECT_TRUE(nl.all_closed()) << c.what;
  }
}

TEST_F(NetlinkRequests, FamilyLookupSocketFailuresAreRaised) {
  FakeNetlink silent;  // nothing ever comes back
  try {
    get_wireguard_family_id(silent);
    ADD_FAILURE() << "no failure";
  } catch (const NetlinkError& e) {
    EXPECT_EQ(e.error_number(), ETIMEDOUT);
  }
  // The time-out is thrown while the socket is open, so this checks that the socket is closed on
  // the way out of an exception too.
  EXPECT_TRUE(silent.all_closed());

  FakeNetlink refused;
  // Here the failure comes from opening the socket, before any request exists, and must reach the
  // caller as the same exception type.
  refused.fail_open(EPERM);
  EXPECT_THROW(get_wireguard_family_id(refused), NetlinkError);
}

// ---- device configuration ---------------------------------------------------

WgSetDeviceArgs base_args() {
  // A valid set of arguments that the tests change field by field; a new object is returned on
  // each call, so no change leaks into the next case. The first allowed entry has host bits set so
  // that their clearing shows in the message, and the empty preshared key stands for none, which
  // leaves its attribute out.
  return {.family_id = 0x1b,
          .iface = "q72wg0",
          .private_key_b64 = PRIV_B64,
          .peer_pub_b64 = PUB_B64,
          .endpoint_ip = "192.0.2.1",
          .endpoint_port = 51820,
          .allowed_ips = {"10.1.2.3/8", "::/0"},
          .keepalive = 25,
          .preshared_key_b64 = "",
          .fwmark = 51820};
}

// Ack for every request; the sent datagrams are kept by the fake.
FakeNetlink acking() {
  // An error message with code 0 is how netlink acknowledges a request; the 2 equals the sequence
  // number that set-device requests carry.
  return FakeNetlink([](std::string_view) { return std::vector<std::string>{nl_error_reply(0, 2)}; });
}

TEST_F(NetlinkRequests, SetDeviceMessageIsTheDocumentedLayout) {
  FakeNetlink nl = acking();
  const auto out = wg_netlink_set_device(nl, base_args());
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.error, "");

  // Entries are nested attributes whose type is their position in the list plus the nested flag:
  // 0x8000, 0x8001 and so on. The 28 bytes are 4 of header and three attributes of 8 each, fill
  // included; for IPv6 the address attribute grows to 20, which makes 40.
  const std::string allowed0 = Wire()
                                   .u16(28).u16(0x8000)
                                   .u16(6).u16(1).u16(2).zeros(2)            // AF_INET
                                   .u16(8).u16(2).u8(10).u8(0).u8(0).u8(0)   // 10.0.0.0: host bits cleared
                                   .u16(5).u16(3).u8(8).zeros(3);
  const std::string allowed1 = Wire()
                                   .u16(40).u16(0x8001)
                                   .u16(6).u16(1).u16(10).zeros(2)  // AF_INET6
                                   .u16(20).u16(2).zeros(16)
                                   .u16(5).u16(3).u8(0).zeros(3);
  // The endpoint is a raw IPv4 socket address of 16 bytes: family in host order, port in network
  // order, address, then eight zero bytes. The allowed list is 4 + 28 + 40 = 72 bytes, and the
  // peer adds up to 36 + 8 + 20 + 8 + 72 = 144.
  const std::string peer = Wire()
                               .u16(36).u16(1).raw(PUB)
                               .u16(8).u16(3).u32(2)                                        // replace allowed IPs
                               .u16(20).u16(4).u16(2).u16be(51820).u8(192).u8(0).u8(2).u8(1).zeros(8)
                               .u16(6).u16(5).u16(25).zeros(2)                              // keepalive
                               .u16(72).u16(0x8009).raw(allowed0).raw(allowed1);
  ASSERT_EQ(peer.size(), 144u);
  // The peer sits two levels deep, in a list with one element: 144 + 4 = 148 for the element and
  // 148 + 4 = 152 for the list. With 12 + 36 + 8 + 8 bytes before it the attributes come to 216.
  // The order of attributes is part of the comparison.
  const std::string dev = Wire()
                              .u16(11).u16(2).text("q72wg0").u8(0).zeros(1)
                              .u16(36).u16(3).raw(PRIV)
                              .u16(8).u16(5).u32(1)       // replace peers
                              .u16(8).u16(7).u32(51820)   // fwmark
                              .u16(152).u16(0x8008)
                              .u16(148).u16(0x8000).raw(peer);
  ASSERT_EQ(dev.size(), 216u);
  // 236 is 20 bytes of headers and 216 of attributes. Flags 5 are request (1) plus acknowledge
  // (4): without the second the kernel would say nothing on success, and the receive would run
  // into its time limit.
  const std::string expected = Wire().u32(236).u16(0x1b).u16(5).u32(2).u32(0).u8(1).u8(1).u16(0).raw(dev);

  ASSERT_EQ(nl.exchanges().size(), 1u);
  const auto& ex = *nl.exchanges()[0];
  ASSERT_EQ(ex.sent.size(), 1u);
  EXPECT_EQ(ex.sent[0], expected);
  EXPECT_EQ(ex.time_limit, std::chrono::milliseconds(3000));
  EXPECT_EQ(ex.receive_sizes, std::vector<size_t>{4096});
  EXPECT_TRUE(ex.closed);
}

TEST_F(NetlinkRequests, SetDeviceVariantsOfThePeer) {
  // Preshared key right after the public key; IPv6 endpoint with zero flow
  // information and scope; keepalive 0 for a negative value; an empty
  // allowed list still sends the bare nested header; trimmed key texts.
  FakeNetlink nl = acking();
  WgSetDeviceArgs a = base_args();
  a.private_key_b64 = "  " + PRIV_B64 + "\n";
  a.preshared_key_b64 = PSK_B64;
  a.endpoint_ip = " 2001:db8::1 ";
  a.endpoint_port = 443;
  a.allowed_ips = {};
  // Negative values are raised to 0 and still sent, unlike values above 16 bits, which the failure
  // table expects to be refused.
  a.keepalive = -5;
  a.fwmark = 0;
  ASSERT_TRUE(wg_netlink_set_device(nl, a).ok);

  // inet_pton gives the 16 address bytes in network order, which is how they stand in the socket
  // address, so they can be copied into the expected bytes unchanged.
  in6_addr six{};
  ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8::1", &six), 1);
  // The IPv6 socket address is 28 bytes: family 2, port 2, flow information 4, address 16 and
  // scope 4; with the header that makes 32. Unlike the preshared key, the allowed list is not left
  // out when empty.
  const std::string peer = Wire()
                               .u16(36).u16(1).raw(PUB)
                               .u16(36).u16(2).raw(PSK)
                               .u16(8).u16(3).u32(2)
                               .u16(32).u16(4).u16(10).u16be(443).u32(0)
                               .raw(std::string(reinterpret_cast<const char*>(&six), 16)).u32(0)
                               .u16(6).u16(5).u16(0).zeros(2)
                               .u16(4).u16(0x8009);
  // A mark of 0 is sent as an attribute like any other value. The peer is 124 bytes here, so the
  // two enclosing lengths come to 132 and 128.
  const std::string dev = Wire()
                              .u16(11).u16(2).text("q72wg0").u8(0).zeros(1)
                              .u16(36).u16(3).raw(PRIV)
                              .u16(8).u16(5).u32(1)
                              .u16(8).u16(7).u32(0)
                              .u16(static_cast<unsigned>(8 + peer.size())).u16(0x8008)
                              .u16(static_cast<unsigned>(4 + peer.size())).u16(0x8000).raw(peer);
  EXPECT_EQ(nl.exchanges()[0]->sent[0],
            Wire().u32(static_cast<uint32_t>(20 + dev.size())).u16(0x1b).u16(5).u32(2).u32(0).u8(1).u8(1).u16(0).raw(dev).bytes());

  // Allowed entries: mask forms, a bare address, mixed families, in order.
  FakeNetlink nl2 = acking();
  a = base_args();
  a.allowed_ips = {"192.168.1.5", " 10.0.0.0/255.255.0.0 ", "fd00::1/64"};
  ASSERT_TRUE(wg_netlink_set_device(nl2, a).ok);
  const std::string& sent = nl2.exchanges()[0]->sent[0];
  const std::string e0 = Wire().u16(28).u16(0x8000).u16(6).u16(1).u16(2).zeros(2).u16(8).u16(2)
                             .u8(192).u8(168).u8(1).u8(5).u16(5).u16(3).u8(32).zeros(3);
  const std::string e1 = Wire().u16(28).u16(0x8001).u16(6).u16(1).u16(2).zeros(2).u16(8).u16(2)
                             .u8(10).u8(0).u8(0).u8(0).u16(5).u16(3).u8(16).zeros(3);
  const std::string e2 = Wire().u16(40).u16(0x8002).u16(6).u16(1).u16(10).zeros(2).u16(20).u16(2)
                             .u16be(0xfd00).zeros(14).u16(5).u16(3).u8(64).zeros(3);
  // Only the allowed list is searched for, as the rest of the message is compared elsewhere. Its
  // length of 100 and the positions 0 to 2 in the entry types fix both the number and the order of
  // the entries.
  EXPECT_NE(sent.find(Wire().u16(4 + 28 + 28 + 40).u16(0x8009).raw(e0).raw(e1).raw(e2).bytes()), std::string::npos);
}

TEST_F(NetlinkRequests, SetDeviceFailuresTable) {
  struct Case {
    const char* what;
    std::function<void(WgSetDeviceArgs&)> change;
    std::string reply;       // empty: the kernel stays silent
    std::string error;       // exact, or a prefix when prefix_only
    bool prefix_only;
    bool sent;               // whether anything reached the kernel
  };
  const std::string other = "WireGuard Netlink yapılandırma hatası: ";
  const std::string key_len = "WireGuard anahtar uzunluğu 32 bayt değil.";
  const std::string b64_31 = "ERERERERERERERERERERERERERERERERERERERERER==";  // 31 bytes
  const std::string b64_33 = "EREREREREREREREREREREREREREREREREREREREREREREQ==";  // 34 bytes
  // The rows also fix the order of the checks. Both main keys are decoded before either length is
  // looked at, so the undecodable "abcde" wins over a 31-byte private key, and the main keys are
  // judged before the preshared one. Every argument error is expected with nothing sent, even an
  // unusable family id, so the message has to be complete before a socket is opened.
  const Case cases[] = {
      {"31-byte private key", [&](auto& a) { a.private_key_b64 = b64_31; }, "", key_len, false, false},
      {"34-byte peer key", [&](auto& a) { a.peer_pub_b64 = b64_33; }, "", key_len, false, false},
      {"empty private key", [](auto& a) { a.private_key_b64 = ""; }, "", key_len, false, false},
      {"short key, other key not Base64", [&](auto& a) { a.private_key_b64 = b64_31; a.peer_pub_b64 = "abcde"; }, "",
       other, true, false},
      {"non-ASCII key", [](auto& a) { a.peer_pub_b64 = "ğğ" + PUB_B64; }, "", other, true, false},
      {"short preshared key", [&](auto& a) { a.preshared_key_b64 = b64_31; }, "",
       "PresharedKey uzunluğu 32 bayt değil.", false, false},
      {"short preshared key loses to a bad main key", [&](auto& a) { a.preshared_key_b64 = b64_31; a.private_key_b64 = b64_31; },
       "", key_len, false, false},
      {"host name endpoint", [](auto& a) { a.endpoint_ip = "engage.example"; }, "", other, true, false},
      {"port 70000", [](auto& a) { a.endpoint_port = 70000; }, "", other, true, false},
      {"allowed entry abc", [](auto& a) { a.allowed_ips = {"10.0.0.0/8", "abc"}; }, "", other, true, false},
      {"non-ASCII interface", [](auto& a) { a.iface = "q72wğ"; }, "", other, true, false},
      {"keepalive above 16 bits", [](auto& a) { a.keepalive = 65536; }, "", other, true, false},
      {"fwmark above 32 bits", [](auto& a) { a.fwmark = 1LL << 32; }, "", other, true, false},
      {"family id above 16 bits", [](auto& a) { a.family_id = 70000; }, "", other, true, false},
      {"kernel EPERM", [](auto&) {}, nl_error_reply(-1, 2),
       "Netlink WG_CMD_SET_DEVICE hatası: " + system_error_text(1), false, true},
      {"kernel ENODEV", [](auto&) {}, nl_error_reply(-19, 2),
       "Netlink WG_CMD_SET_DEVICE hatası: " + system_error_text(19), false, true},
      {"no reply", [](auto&) {}, "", other + "[Errno 110] " + system_error_text(ETIMEDOUT), false, true},
  };
  for (const auto& c : cases) {
    FakeNetlink nl([&](std::string_view) {
      // No datagram at all makes the receive time out, which is reported as a general failure with
      // the system's error text and not as a refusal by the kernel.
      return c.reply.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reply};
    });
    WgSetDeviceArgs a = base_args();
    c.change(a);
    const auto out = wg_netlink_set_device(nl, a);
    EXPECT_FALSE(out.ok) << c.what;
    if (c.prefix_only) {
      // Searching backwards from position 0 is a prefix test. What follows the prefix is left
      // open, but the next check demands that there is some detail.
      EXPECT_EQ(out.error.rfind(c.error, 0), 0u) << c.what << ": " << out.error;
      EXPECT_GT(out.error.size(), c.error.size()) << c.what;
    } else {
      EXPECT_EQ(out.error, c.error) << c.what;
    }
    EXPECT_EQ(!nl.exchanges().empty(), c.sent) << c.what;
    EXPECT_TRUE(nl.all_closed()) << c.what;
    // Whatever went wrong, the user's text never carries key material.
    EXPECT_EQ(out.error.find(PRIV_B64.substr(0, 12)), std::string::npos) << c.what;
  }
}

TEST_F(NetlinkRequests, SetDeviceRepliesThatCountAsSuccess) {
  // Only an error message with a code other than 0 counts as a failure. An error code needs 4
  // bytes after the 16 of the header, so the 12-byte reply cannot hold one; the third reply is
  // long enough but has another message type.
  const std::string replies[] = {
      nl_error_reply(0, 2),
      std::string(12, '\x01'),                                        // shorter than 20 bytes
      Wire().u32(20).u16(0x1b).u16(0).u32(2).u32(0).u32(0),           // not an error message
      nl_done_reply(2),
  };
  for (const auto& r : replies) {
    FakeNetlink nl([&](std::string_view) { return std::vector<std::string>{r}; });
    const auto out = wg_netlink_set_device(nl, base_args());
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.error, "");
  }
}

TEST_F(NetlinkRequests, LenientBase64Table) {
  struct Case {
    std::string text;
    std::string bytes;  // empty with bad true: an error
    bool bad;
  };
  const Case cases[] = {
      {"QUJD", "ABC", false},
      {"QUI=", "AB", false},
      {"QQ==", "A", false},
      {"QU JD\n", "ABC", false},          // outside the alphabet: skipped
      {"QUI=junk", "AB", false},          // nothing after the completing fill counts
      {"Q=QI=", "A\x02", false},          // a fill that completes nothing is skipped
      {"QUI", "", true},                  // incomplete group, no fill
      {"Q", "", true},
      {"QUJDRA", "", true},
  };
  for (const auto& c : cases) {
    if (c.bad) {
      EXPECT_THROW(decode_base64_lenient(c.text), Base64Error) << c.text;
    } else {
      EXPECT_EQ(decode_base64_lenient(c.text), c.bytes) << c.text;
    }
  }
}

// ---- device dump --------------------------------------------------------------

TEST_F(NetlinkRequests, HandshakeQuerySendsTheDocumentedDump) {
  FakeNetlink nl([](std::string_view) { return std::vector<std::string>{nl_done_reply()}; });
  wg_netlink_get_handshake(nl, 0x1b, "q72wg0");
  ASSERT_EQ(nl.exchanges().size(), 1u);
  const auto& ex = *nl.exchanges()[0];
  // 32 is 20 bytes of headers and 12 for the padded name. Flags 0x0301 are request plus dump, so
  // the answer may take several messages and ends with a done message.
  EXPECT_EQ(ex.sent.at(0), Wire()
                               .u32(32).u16(0x1b).u16(0x0301).u32(3).u32(0)
                               .u8(0).u8(1).u16(0)
                               .u16(11).u16(2).text("q72wg0").u8(0).zeros(1)
                               .bytes());
  EXPECT_EQ(ex.time_limit, std::chrono::milliseconds(2000));
  EXPECT_EQ(ex.receive_sizes, std::vector<size_t>{8192});
  EXPECT_TRUE(ex.closed);

  // Bad arguments are thrown to the caller, whereas socket failures and kernel errors in this
  // query come back as zeros.
  EXPECT_THROW(wg_netlink_get_handshake(nl, 0x10000, "q72wg0"), std::out_of_range);
  EXPECT_THROW(wg_netlink_get_handshake(nl, 0x1b, "q72wğ"), std::invalid_argument);
  EXPECT_EQ(nl.exchanges().size(), 1u);  // neither opened a socket
}

TEST_F(NetlinkRequests, HandshakeRepliesTable) {
  using Datagrams = std::vector<std::string>;
  const std::string dev_none = wg_device_reply({});
  const std::string short_msg = Wire().u32(18).u16(0x1b).u16(2).u32(3).u32(0).u16(0).zeros(2);  // 18, padded to 20
  struct Case {
    const char* what;
    Datagrams replies;
    int64_t hs;
    uint64_t rx;
    size_t receives;
  };
  // The number of receives shows where reading ends: a done message in the first datagram saves
  // the second call, an error or a broken header stops at once, and silence costs one more call
  // that times out. Values gathered up to then are kept. The two maxima are taken separately, so
  // 200 and 500 in the third row come from different peers. A message whose length runs past the
  // received bytes, by a false header or by the 8192-byte cut, counts as broken.
  const Case cases[] = {
      {"no peers", {dev_none, nl_done_reply()}, 0, 0, 2},
      {"received bytes only", {wg_device_reply({{0, 500}}) + nl_done_reply()}, 0, 500, 1},
      {"largest of each over peers", {wg_device_reply({{100, 500}, {200, 300}}), nl_done_reply()}, 200, 500, 2},
      {"negative seconds ignored", {wg_device_reply({{-7, 0}}), nl_done_reply()}, 0, 0, 2},
      {"spread over datagrams", {wg_device_reply({{5, 1}}), wg_device_reply({{3, 9}}) + wg_device_reply({{8, 2}}), nl_done_reply()}, 8, 9, 3},
      {"error first", {nl_error_reply(-ENODEV, 3), wg_device_reply({{5, 5}})}, 0, 0, 1},
      {"short message passed over", {short_msg + wg_device_reply({{4, 4}}), nl_done_reply()}, 4, 4, 2},
      {"silence after the first datagram", {wg_device_reply({{6, 60}})}, 6, 60, 2},
      {"broken header ends the reply", {wg_device_reply({{9, 90}}) + Wire().u32(400).u16(0x1b).u16(0).u32(3).u32(0).bytes(),
                                        wg_device_reply({{99, 990}})}, 9, 90, 1},
      {"cut to 8192 bytes", {wg_device_reply({{11, 110}}) + Wire().u32(9000).u16(0x1b).u16(2).u32(3).u32(0).zeros(8980).bytes()}, 11, 110, 1},
  };
  for (const auto& c : cases) {
    FakeNetlink nl([&](std::string_view) { return c.replies; });
    const auto got = wg_netlink_get_handshake(nl, 0x1b, "q72wg0");
    EXPECT_EQ(got.last_handshake_s, c.hs) << c.what;
    EXPECT_EQ(got.rx_bytes, c.rx) << c.what;
    EXPECT_EQ(nl.exchanges().at(0)->receive_sizes.size(), c.receives) << c.what;
    EXPECT_TRUE(nl.all_closed()) << c.what;
  }

  // Attributes shorter than 8 bytes are not read.
  const std::string peer = Wire().u16(4 + 8 + 8).u16(0x8000).u16(8).u16(6).u32(77).u16(8).u16(7).u32(88);
  // Attributes 6 and 7 carry only 4 bytes each here, 77 and 88, yet all enclosing lengths are
  // correct; zeros in the result therefore mean the values were skipped and not that the walk
  // broke off early.
  const std::string body = Wire().u16(static_cast<unsigned>(4 + peer.size())).u16(0x8008).raw(peer);
  const std::string msg = Wire().u32(static_cast<uint32_t>(20 + body.size())).u16(0x1b).u16(2).u32(3).u32(0)
                              .u8(0).u8(1).u16(0).raw(body);
  FakeNetlink nl([&](std::string_view) { return Datagrams{msg, nl_done_reply()}; });
  const auto got = wg_netlink_get_handshake(nl, 0x1b, "q72wg0");
  EXPECT_EQ(got.last_handshake_s, 0);
  EXPECT_EQ(got.rx_bytes, 0u);

  FakeNetlink refused;
  refused.fail_open(EPROTONOSUPPORT);
  // A socket that cannot be opened gives zeros, where the family lookup throws; a caller cannot
  // tell this from a peer without a handshake.
  const auto none = wg_netlink_get_handshake(refused, 0x1b, "q72wg0");
  EXPECT_EQ(none.last_handshake_s, 0);
  EXPECT_EQ(none.rx_bytes, 0u);
}

}  // namespace
