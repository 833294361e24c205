/*
 * Checks the steps of a WARP registration that need no network: the request body, the reading of
 * the reply, the profile lines and the key pair. Replies are literal texts handed to
 * parse_warp_reply, which either returns an address, a peer key and an endpoint or throws. Those
 * values go into warp_profile_lines unchanged, so the parser is where a value that could add a
 * line to the profile has to be stopped. The key tests recompute results with OpenSSL instead of
 * relying on the engine's own code.
 */
#include "engine/vpn/warp_registration.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "engine/vpn/warp_keys.h"
#include "engine/vpn/wireguard_profile.h"

namespace q72 {
namespace {

// Differs from the built-in server key, so a result shows whether the reply or the default was
// used.
const std::string PEER = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// For valid Base64 with at most one padding sign, which is the form of a 32-byte key. OpenSSL
// returns 33 bytes for its 44 characters, counting the padding as a zero byte, and that byte is
// removed at the end.
std::string decode_b64(const std::string& s) {
  std::string out(s.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  if (!s.empty() && s.back() == '=') out.pop_back();
  return out;
}

// The fraction of a second is dropped, not rounded or printed: .456 still gives .000Z. The body is
// compared as text, so field order and blanks count, and "+" and "/" in the key stay unescaped.
TEST(WarpRegistration, TimestampAndBodyText) {
  // 2026-12-20 13:22:23.456 UTC
  EXPECT_EQ(warp_tos_timestamp(1797772943.456), "2026-12-20T13:22:23.000Z");
  EXPECT_EQ(warp_registration_body("ab+/cd==", 1797772943.456),
            R"({"key": "ab+/cd==", "install_id": "", "fcm_token": "", "tos": "2026-12-20T13:22:23.000Z", )"
            R"("type": "Linux", "locale": "en_US"})");
}

TEST(WarpRegistration, ReplyValues) {
  struct Case {
    const char* what;
    std::string body;
    WarpAccount want;
  };
  // What each field becomes when the reply has no usable value for it. Fields fall back one by
  // one, so a reply with only an address keeps that address.
  const WarpAccount defaults = {"172.16.0.2", WARP_PEER_PUBLIC_KEY, "162.159.192.1:500"};
  // An endpoint without a port or with port 0 is replaced whole; its host is not combined with the
  // default port. A host name is accepted as well as an address. Empty text, null and false all
  // count as absent in a leaf, and so do null and an empty list for the peers.
  const std::vector<Case> cases = {
      {"full reply",
       R"({"config": {"interface": {"addresses": {"v4": "172.16.0.9", "v6": "fd01::9"}},
           "peers": [{"public_key": ")" + PEER + R"(", "endpoint": {"v4": "162.159.193.10:2408", "host": "x"}}]}})",
       {"172.16.0.9", PEER, "162.159.193.10:2408"}},
      {"empty object", "{}", defaults},
      {"address with a prefix", R"({"config": {"interface": {"addresses": {"v4": "172.16.0.9/12"}}}})",
       {"172.16.0.9", WARP_PEER_PUBLIC_KEY, "162.159.192.1:500"}},
      {"endpoint port 0", R"({"config": {"peers": [{"endpoint": {"v4": "162.159.192.7:0"}}]}})", defaults},
      {"endpoint without a port", R"({"config": {"peers": [{"endpoint": {"v4": "162.159.192.7"}}]}})", defaults},
      {"endpoint by name", R"({"config": {"peers": [{"endpoint": {"v4": "engage.example.com:2408"}}]}})",
       {"172.16.0.2", WARP_PEER_PUBLIC_KEY, "engage.example.com:2408"}},
      {"no peers: empty list", R"({"config": {"peers": []}})", defaults},
      {"no peers: null", R"({"config": {"peers": null}})", defaults},
      {"empty leaves take defaults",
       R"({"config": {"interface": {"addresses": {"v4": ""}}, "peers": [{"public_key": null, "endpoint": {"v4": false}}]}})",
       defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WarpAccount got = parse_warp_reply(c.body);
    EXPECT_EQ(got.address, c.want.address);
    EXPECT_EQ(got.peer_public_key, c.want.peer_public_key);
    EXPECT_EQ(got.endpoint, c.want.endpoint);
  }
}

// The counterpart of the table above: a missing part takes its default, but a part of the wrong
// kind throws. Leaving out "config" is fine while "config": null is not, and an empty peer list is
// fine while a list holding null is not.
TEST(WarpRegistration, RepliesThatCannotBecomeAProfile) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "<html>"},
      {"empty body", ""},
      {"top level a list", "[]"},
      {"config null", R"({"config": null})"},
      {"interface a list", R"({"config": {"interface": []}})"},
      {"addresses text", R"({"config": {"interface": {"addresses": "1.2.3.4"}}})"},
      {"peers a non-empty object", R"({"config": {"peers": {"a": 1}}})"},
      {"peers a non-empty text", R"({"config": {"peers": "x"}})"},
      {"first peer null", R"({"config": {"peers": [null]}})"},
      {"endpoint null", R"({"config": {"peers": [{"endpoint": null}]}})"},
      // Values that would add lines or comments to the profile, or are no
      // value of their kind.
      {"address with a line break", R"({"config": {"interface": {"addresses": {"v4": "1.2.3.4\nPostUp = x"}}}})"},
      {"address that is no IPv4", R"({"config": {"interface": {"addresses": {"v4": 5}}}})"},
      {"address IPv6", R"({"config": {"interface": {"addresses": {"v4": "fd01::2"}}}})"},
      {"peer key too short", R"({"config": {"peers": [{"public_key": "abc="}]}})"},
      {"peer key with a comment", R"({"config": {"peers": [{"public_key": "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp#Dg="}]}})"},
      {"endpoint with a line break",
       R"({"config": {"peers": [{"endpoint": {"v4": "1.2.3.4:5\nAllowedIPs = 10.0.0.0/8"}}]}})"},
      {"endpoint port out of range", R"({"config": {"peers": [{"endpoint": {"v4": "1.2.3.4:70000"}}]}})"},
      {"endpoint host with a blank", R"({"config": {"peers": [{"endpoint": {"v4": "a b:500"}}]}})"},
  };
  for (const auto& [what, body] : cases) {
    // Types derived from std::runtime_error pass too; any other type fails the case.
    EXPECT_THROW(parse_warp_reply(body), std::runtime_error) << what;
  }
}

TEST(WarpRegistration, ProfileLines) {
  // "PRIV" is no real key: the function writes what it is given and leaves checking to its
  // callers. The /32 is added here, so the account holds the bare address.
  const auto lines = warp_profile_lines("PRIV", {"172.16.0.9", PEER, "162.159.193.10:2408"});
  const std::vector<std::string> want = {
      "# Q72 Torvel WireGuard Yapılandırma Dosyası (Cloudflare WARP)",
      "[Interface]",
      "PrivateKey = PRIV",
      "Address = 172.16.0.9/32",
      "MTU = 1280",
      "DNS = 1.1.1.1, 9.9.9.9",
      "",
      "[Peer]",
      "PublicKey = " + PEER,
      "AllowedIPs = 0.0.0.0/0",
      "Endpoint = 162.159.193.10:2408",
      "PersistentKeepalive = 25",
  };
  // Compares element by element, so the order of the lines and the blank one between the sections
  // count.
  EXPECT_EQ(lines, want);
}

TEST(WarpRegistration, FirstCharactersCountCodePoints) {
  // Three characters but six bytes; a cut by bytes would end after the first letter and half of
  // the second.
  EXPECT_EQ(first_chars("ğüş abc", 3), "ğüş");
  EXPECT_EQ(first_chars("abc", 10), "abc");
  EXPECT_EQ(first_chars("", 180), "");
}

TEST(WarpKeys, FreshPairsWhosePublicKeyBelongsToThePrivateOne) {
  const X25519KeyPair a = generate_x25519_keypair();
  const X25519KeyPair b = generate_x25519_keypair();
  // Two calls must not return the same pair, since every registration needs its own key.
  EXPECT_NE(a.private_b64, b.private_b64);
  for (const auto& k : {a.private_b64, a.public_b64, b.private_b64, b.public_b64}) {
    EXPECT_TRUE(is_wireguard_key_b64(k)) << k;
  }
  const std::string raw = decode_b64(a.private_b64);
  // Stops here if the size is wrong, because the next call reads exactly 32 bytes.
  ASSERT_EQ(raw.size(), 32u);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), 32),
      EVP_PKEY_free);
  ASSERT_TRUE(key);
  unsigned char pub[32];
  size_t len = sizeof pub;
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), pub, &len), 1);
  // The public half must be the one OpenSSL derives from the private half, and not merely a
  // well-formed key.
  EXPECT_EQ(base64_encode({reinterpret_cast<const char*>(pub), len}), a.public_b64);
}

// A key is exactly 43 Base64 digits and one padding sign. Those digits carry 258 bits for a
// 256-bit key, so the two lowest bits of the last digit must be zero: "g" (32) passes, "h" (33)
// does not. The "-" of the URL alphabet is refused.
TEST(WarpKeys, WireGuardKeyForm) {
  EXPECT_TRUE(is_wireguard_key_b64(WARP_PEER_PUBLIC_KEY));
  EXPECT_TRUE(is_wireguard_key_b64(PEER));
  EXPECT_FALSE(is_wireguard_key_b64(""));
  EXPECT_FALSE(is_wireguard_key_b64(PEER.substr(0, 43)));
  EXPECT_FALSE(is_wireguard_key_b64(PEER.substr(0, 43) + "A"));  // no padding
  EXPECT_FALSE(is_wireguard_key_b64(PEER.substr(0, 42) + "h="));  // stray low bits
  EXPECT_FALSE(is_wireguard_key_b64(PEER.substr(0, 41) + "==="));
  EXPECT_FALSE(is_wireguard_key_b64("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp-Dg="));
  EXPECT_EQ(decode_b64(WARP_PEER_PUBLIC_KEY).size(), 32u);
}

}  // namespace
}  // namespace q72
