/*
 * Checks how a WireGuard profile's text is read without being run: a description of its main
 * values, the splitting and joining of lines, a quick word check and the cleaning of text for
 * display. The description is the strict reader: it needs both keys, an endpoint and an address
 * before it calls a profile valid, and returns fixed placeholders otherwise. The word check only
 * looks for four words and accepts texts the description would reject. One test also ties the
 * engine's WARP server key to the root helper's copy.
 */
#include "engine/vpn/wireguard_profile.h"

#include "q72_root_helper/wireguard/tunnel_constants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q72 {
namespace {

// This and the next text sit on both sides of the shortest key length that counts, 40 characters.
const std::string K40(40, 'k');
const std::string K39(39, 'k');
const std::string PRIV = "YNXq1bOsm3xRl3dl4w6pJlyvyWtbrgQsQCN7K9WHrkE=";
// Not the WARP server key, so profiles built from it are described as custom ones.
const std::string PUB = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// A usable custom profile with the given extra lines at its end.
std::string custom(const std::string& more = "") {
  // Extra text goes behind complete settings, which lets a case show whether a later line replaces
  // an earlier value.
  return "[Interface]\nPrivateKey = " + PRIV + "\nAddress = 10.8.0.2/24\n[Peer]\nPublicKey = " + PUB +
         "\nEndpoint = vpn.example.net:51820\n" + more;
}

struct Expect {
  std::string valid, kind, endpoint, address, mtu;
};
// The result for every unusable profile. Its MTU is the current one that the test passes in, 1420,
// and not a value from the text.
const Expect NONE = {"0", "Yok", "-", "-", "1420"};

// A valid profile without an MTU line reports 1280, while an invalid one reports the current MTU,
// even if it has an MTU line of its own.
TEST(WireGuardProfileDescription, Table) {
  struct Case {
    const char* what;
    std::string text;
    Expect want;
  };
  const std::vector<Case> cases = {
      {"empty", "", NONE},
      {"only comments, headers and blank lines", "# x = y\n[Interface]\n\n[Peer]\n  \n", NONE},
      {"the template", "# Q72 Torvel WireGuard Yapılandırma Dosyası\n[Interface]\nAddress = 10.72.0.2/24\nMTU = "
                       "1420\nDNS = 1.1.1.1, 9.9.9.9\n",
       NONE},
      {"invalid profile keeps the current MTU even with its own", "Address = 1.2.3.4/32\nMTU = 1300\n", NONE},
      {"usable custom profile, no MTU line", custom(),
       {"1", "Özel WireGuard Sunucusu", "vpn.example.net:51820", "10.8.0.2/24", "1280"}},
      {"no headers at all", "PrivateKey=" + PRIV + "\nPublicKey=" + PUB + "\nEndpoint=1.2.3.4:5\nAddress=10.0.0.9/32\n",
       {"1", "Özel WireGuard Sunucusu", "1.2.3.4:5", "10.0.0.9/32", "1280"}},
      {"CR LF line ends", "[Interface]\r\nPrivateKey = " + PRIV + "\r\nAddress = 10.8.0.2/24\r\n[Peer]\r\nPublicKey = " +
                              PUB + "\r\nEndpoint = vpn.example.net:51820\r\nMTU = 1380\r\n",
       {"1", "Özel WireGuard Sunucusu", "vpn.example.net:51820", "10.8.0.2/24", "1380"}},
      {"every break a text reader knows", "PrivateKey = " + PRIV + "\vPublicKey = " + PUB +
                                              "\fEndpoint = e:1\x1c" "Address = a\xC2\x85MTU = 7\xE2\x80\xA8x=y\xE2\x80\xA9",
       {"1", "Özel WireGuard Sunucusu", "e:1", "a", "7"}},
      {"keys in any case, values keep theirs",
       "PRIVATEKEY = " + PRIV + "\npublickey = " + PUB + "\nEnDpOiNt = VPN.Example:1\nADDRESS = Fd00::2/64\n",
       {"1", "Özel WireGuard Sunucusu", "VPN.Example:1", "Fd00::2/64", "1280"}},
      {"comment behind a value", custom("MTU = 1380 # tuned\n"),
       {"1", "Özel WireGuard Sunucusu", "vpn.example.net:51820", "10.8.0.2/24", "1380"}},
      {"key of 39 characters does not count", "PrivateKey = " + K39 + "\nPublicKey = " + K40 + "\nEndpoint = e:1\nAddress = a\n",
       NONE},
      {"keys of 40 arbitrary characters count", "PrivateKey = " + K40 + "\nPublicKey = " + K40 + "\nEndpoint = e:1\nAddress = a\n",
       {"1", "Özel WireGuard Sunucusu", "e:1", "a", "1280"}},
      {"a commented key does not count", "#PrivateKey = " + PRIV + "\nPublicKey = " + PUB + "\nEndpoint = e:1\nAddress = a\n",
       NONE},
      {"empty Endpoint and Address lines keep earlier values", custom("Endpoint =\nAddress = \n"),
       {"1", "Özel WireGuard Sunucusu", "vpn.example.net:51820", "10.8.0.2/24", "1280"}},
      {"last passing line wins", custom("Endpoint = other:2\nMTU = 1300\nMTU = abc\n"),
       {"1", "Özel WireGuard Sunucusu", "other:2", "10.8.0.2/24", "1300"}},
      {"several addresses: the first one", custom("Address = 10.9.0.2/32 , fd00::2/128\n"),
       {"1", "Özel WireGuard Sunucusu", "vpn.example.net:51820", "10.9.0.2/32", "1280"}},
      {"address beginning with a comma", custom("Address = , 10.9.0.2/32\n"),
       {"1", "Özel WireGuard Sunucusu", "vpn.example.net:51820", "", "1280"}},
      {"MTU 0", custom("MTU = 0\n"), {"1", "Özel WireGuard Sunucusu", "vpn.example.net:51820", "10.8.0.2/24", "0"}},
      {"MTU with a sign is not all digits", custom("MTU = +1300\n"),
       {"1", "Özel WireGuard Sunucusu", "vpn.example.net:51820", "10.8.0.2/24", "1280"}},
      {"Base64 padding stays in the value", "PrivateKey=" + K39 + "=\nPublicKey=" + K39 + "=\nEndpoint=e:1\nAddress=a\n",
       {"1", "Özel WireGuard Sunucusu", "e:1", "a", "1280"}},
      {"WARP words in a comment", "# Cloudflare WARP\n" + custom(),
       {"1", "Cloudflare WARP", "vpn.example.net:51820", "10.8.0.2/24", "1280"}},
      {"WARP words in another case do not count", "# cloudflare warp\n" + custom(),
       {"1", "Özel WireGuard Sunucusu", "vpn.example.net:51820", "10.8.0.2/24", "1280"}},
      {"the WARP server key marks WARP", "PrivateKey = " + PRIV + "\nPublicKey = " + std::string(WARP_PEER_PUBLIC_KEY) +
                                             "\nEndpoint = e:1\nAddress = a\n",
       {"1", "Cloudflare WARP", "e:1", "a", "1280"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second argument is the current MTU, chosen to differ from 1280 so that the two fallbacks
    // can be told apart.
    const WireGuardProfileInfo info = describe_wireguard_profile(c.text, 1420);
    EXPECT_EQ(info.valid, c.want.valid);
    EXPECT_EQ(info.kind, c.want.kind);
    EXPECT_EQ(info.endpoint, c.want.endpoint);
    EXPECT_EQ(info.address, c.want.address);
    EXPECT_EQ(info.mtu, c.want.mtu);
    // The flag is kept as text, and is_valid() must agree with it in every case.
    EXPECT_EQ(info.is_valid(), c.want.valid == "1");
  }
}

TEST(WireGuardProfileDescription, EngineAndHelperKnowTheSameWarpServerKey) {
  // Engine and helper each have their own constant. If only one were changed, they would disagree
  // on which profile is a WARP one. The comparison is of the text, not of the pointers.
  EXPECT_STREQ(WARP_PEER_PUBLIC_KEY, root_helper::WARP_OFFICIAL_PUBLIC_KEY);
}

TEST(WireGuardProfileLines, SplitAtEveryBreakAndJoinWithTheLineEnd) {
  // CR LF is one break, while two CRs are two breaks with an empty line between them. A break at
  // the very end adds no further line, so both texts give the same five. The views point into
  // string literals, which outlive the comparison.
  const std::vector<std::string_view> want = {"a", "b", "", "c", "d"};
  EXPECT_EQ(split_profile_lines("a\r\nb\r\rc\nd\n"), want);
  EXPECT_EQ(split_profile_lines("a\r\nb\r\rc\nd"), want);
  EXPECT_TRUE(split_profile_lines("").empty());
  // The line end follows every line, the last one included: three lines, three ends.
  EXPECT_EQ(join_profile_lines({"x", "", "y"}, "\r\n"), "x\r\n\r\ny\r\n");
}

// All four words must occur somewhere, in any case, even inside a comment. The two refused
// profiles lack only "address" and only "endpoint".
TEST(WireGuardProfileWordCheck, Table) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {custom(), true},
      {"# privatekey publickey endpoint address", true},
      {"[Interface]\nPRIVATEKEY=x\nADDRESS=y\n[Peer]\nPUBLICKEY=z\nENDPOINT=w\n", true},
      {"PrivateKey = x\nPublicKey = y\nEndpoint = z\n", false},
      {"PrivateKey = x\nPublicKey = y\nAddress = z\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(passes_profile_word_check(c.text), c.ok) << c.text;
}

TEST(WireGuardProfileText, PrintableArgBlanksControlCharacters) {
  // The length is given because the text contains a NUL, at which a plain literal would end. Each
  // of the three control characters becomes one blank, so nine characters stay nine and the rest
  // of the escape sequence remains as ordinary text.
  EXPECT_EQ(printable_arg(std::string("a\0b\x1b[31m\x7f", 9)), "a b [31m ");
  // Bytes of UTF-8 letters lie above the control range and must pass unchanged.
  EXPECT_EQ(printable_arg("Özel (vpn:1)"), "Özel (vpn:1)");
}

}  // namespace
}  // namespace q72
