// The helper's reading of the tunnel profile: sections, keys, lists, the two
// numbers, comments, line breaks and broken bytes.
#include "q72_root_helper/wireguard/wg_conf.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/sandbox_env.h"

namespace q72::root_helper {

bool operator==(const WireGuardConf& a, const WireGuardConf& b) {
  return a.private_key == b.private_key && a.addresses == b.addresses && a.mtu == b.mtu &&
         a.peer_public_key == b.peer_public_key && a.preshared_key == b.preshared_key && a.endpoint == b.endpoint &&
         a.allowed_ips == b.allowed_ips && a.keepalive == b.keepalive;
}

void PrintTo(const WireGuardConf& c, std::ostream* os) {
  *os << "{priv=" << c.private_key << " addr=" << ::testing::PrintToString(c.addresses) << " mtu=" << c.mtu
      << " pub=" << c.peer_public_key << " psk=" << c.preshared_key << " ep=" << c.endpoint
      << " allowed=" << ::testing::PrintToString(c.allowed_ips) << " ka=" << c.keepalive << "}";
}

}  // namespace q72::root_helper

namespace {

using q72::root_helper::parse_wg_conf;
using q72::root_helper::parse_wg_conf_text;
using q72::root_helper::WgConfReadError;
using q72::root_helper::WireGuardConf;

const char* const FULL_PROFILE =
    "# Cloudflare WARP\n"
    "[Interface]\n"
    "PrivateKey = cGFzc3dvcmRwYXNzd29yZHBhc3N3b3JkcGFzc3dvcmQ=\n"
    "Address = 172.16.0.2/32, 2606:4700:110:8a36::1/128\n"
    "DNS = 1.1.1.1\n"
    "MTU = 1280\n"
    "\n"
    "[Peer]\n"
    "PublicKey = bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=\n"
    "PresharedKey = c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2U=\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\n"
    "Endpoint = engage.cloudflareclient.com:2408\n"
    "PersistentKeepalive = 15\n";

WireGuardConf full_expected() {
  WireGuardConf c;
  c.private_key = "cGFzc3dvcmRwYXNzd29yZHBhc3N3b3JkcGFzc3dvcmQ=";
  c.addresses = {"172.16.0.2/32", "2606:4700:110:8a36::1/128"};
  c.mtu = 1280;
  c.peer_public_key = "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=";
  c.preshared_key = "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2U=";
  c.endpoint = "engage.cloudflareclient.com:2408";
  c.allowed_ips = {"0.0.0.0/0", "::/0"};
  c.keepalive = 15;
  return c;
}

WireGuardConf with(std::function<void(WireGuardConf&)> f) {
  WireGuardConf c;
  f(c);
  return c;
}

TEST(WgConfParse, FullProfileWithEveryKey) { EXPECT_EQ(parse_wg_conf_text(FULL_PROFILE), full_expected()); }

TEST(WgConfParse, LineRulesTable) {
  struct Case {
    const char* what;
    std::string text;
    WireGuardConf expected;
  };
  const Case cases[] = {
      {"empty", "", WireGuardConf{}},
      {"comments and blanks only", "# a\n\n   \n\t# [Interface]\n", WireGuardConf{}},
      {"header in capitals with blanks", "[ INTERFACE ]\nmtu=1400\n", with([](auto& c) { c.mtu = 1400; })},
      {"key before any header", "MTU = 1400\n[Interface]\n", WireGuardConf{}},
      {"empty header ends the section", "[Interface]\nMTU=1300\n[]\nMTU=1400\n[Peer]\nEndpoint=a:1\n",
       with([](auto& c) { c.mtu = 1300; c.endpoint = "a:1"; })},
      {"unknown section", "[Relay]\nEndpoint = x:1\n", WireGuardConf{}},
      {"bracket without close is no header", "[Peer]\n[Interface\nEndpoint=e:2\n",
       with([](auto& c) { c.endpoint = "e:2"; })},
      {"no blanks around =", "[Peer]\nPublicKey=abc=\n", with([](auto& c) { c.peer_public_key = "abc="; })},
      {"key with a blank inside ignored", "[Interface]\nPrivate Key = k\n", WireGuardConf{}},
      {"key of another section ignored", "[Peer]\nPrivateKey = k\nMTU = 1300\n[Interface]\nEndpoint = e:1\n",
       WireGuardConf{}},
      {"padding of a key survives", "[Interface]\nPrivateKey = ab==\n", with([](auto& c) { c.private_key = "ab=="; })},
      {"comment after a value", "[Interface]\nMTU = 1420 # fits WARP\n", with([](auto& c) { c.mtu = 1420; })},
      {"; is no comment", "[Peer]\nEndpoint = h:1 ; x\n", with([](auto& c) { c.endpoint = "h:1 ; x"; })},
      {"# cuts inside a value", "[Peer]\nEndpoint = h#ost:51820\n", with([](auto& c) { c.endpoint = "h"; })},
      {"empty list pieces dropped", "[Interface]\nAddress = 10.0.0.2/32, ,, 10.0.0.3 ,\n",
       with([](auto& c) { c.addresses = {"10.0.0.2/32", "10.0.0.3"}; })},
      {"empty Address replaces", "[Interface]\nAddress = 10.0.0.2\nAddress =\n", WireGuardConf{}},
      {"last list wins, duplicates kept", "[Peer]\nAllowedIPs = 1.0.0.0/8\nAllowedIPs = 2.0.0.0/8, 2.0.0.0/8\n",
       with([](auto& c) { c.allowed_ips = {"2.0.0.0/8", "2.0.0.0/8"}; })},
      {"empty PrivateKey replaces", "[Interface]\nPrivateKey = k1\nPrivateKey =\n", WireGuardConf{}},
      {"MTU 0", "[Interface]\nMTU = 0\n", WireGuardConf{}},
      {"MTU with thousands comma", "[Interface]\nMTU = 1400\nMTU = 1,420\n", with([](auto& c) { c.mtu = 1400; })},
      {"MTU forms that are not digits",
       "[Interface]\nMTU = 1300\nMTU = +1400\nMTU = 14 00\nMTU = 0x500\nMTU = 1400b\nMTU = ١٤٠٠\n",
       with([](auto& c) { c.mtu = 1300; })},
      {"keepalive off keeps 25", "[Peer]\nPersistentKeepalive = off\n", WireGuardConf{}},
      {"keepalive 0", "[Peer]\nPersistentKeepalive = 0\n", with([](auto& c) { c.keepalive = 0; })},
      {"very long digit run saturates", "[Interface]\nMTU = 99999999999999999999999999\n",
       with([](auto& c) { c.mtu = INT64_MAX; })},
      {"two peers mix", "[Peer]\nPublicKey = p1\nPresharedKey = s1\nEndpoint = a:1\n[Peer]\nPublicKey = p2\nEndpoint = b:2\n",
       with([](auto& c) { c.peer_public_key = "p2"; c.preshared_key = "s1"; c.endpoint = "b:2"; })},
      {"CR LF", "[Interface]\r\nMTU = 1300\r\n[Peer]\r\nEndpoint = x:1\r\n",
       with([](auto& c) { c.mtu = 1300; c.endpoint = "x:1"; })},
      {"lone CR, VT, FF, separators, NEL, LS, PS break lines",
       "[Interface]\rMTU=1301\vAddress=a\fPrivateKey=k\x1c" "[Peer]\x1d" "Endpoint=e:1\x1e" "PublicKey=p\xC2\x85"
       "PresharedKey=s\xE2\x80\xA8" "AllowedIPs=n\xE2\x80\xA9" "PersistentKeepalive=7",
       with([](auto& c) {
         c.mtu = 1301; c.addresses = {"a"}; c.private_key = "k"; c.endpoint = "e:1"; c.peer_public_key = "p";
         c.preshared_key = "s"; c.allowed_ips = {"n"}; c.keepalive = 7;
       })},
      {"byte-order mark hides the first header", "\xEF\xBB\xBF[Interface]\nMTU = 1300\n[Peer]\nEndpoint = e:1\n",
       with([](auto& c) { c.endpoint = "e:1"; })},
      {"bytes that are not UTF-8 dropped", "[Peer]\nEndpoint = h\xff" "ost\xC3:51820\n",
       with([](auto& c) { c.endpoint = "host:51820"; })},
      {"case of values kept", "[PEER]\nENDPOINT = Host.Example:1\n", with([](auto& c) { c.endpoint = "Host.Example:1"; })},
      {"no final line break", "[Interface]\nMTU = 1300", with([](auto& c) { c.mtu = 1300; })},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wg_conf_text(c.text), c.expected) << c.what;
}

TEST(WgConfParse, FilesOnDisk) {
  q72test::TempDir dir;
  EXPECT_EQ(parse_wg_conf(""), WireGuardConf{});
  EXPECT_EQ(parse_wg_conf((dir / "missing.conf").string()), WireGuardConf{});
  EXPECT_EQ(parse_wg_conf((dir / "missing" / "below.conf").string()), WireGuardConf{});

  q72test::write_file(dir / "lf.conf", FULL_PROFILE);
  std::string crlf;
  for (const char* p = FULL_PROFILE; *p; ++p) crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
  q72test::write_file(dir / "crlf.conf", crlf);
  EXPECT_EQ(parse_wg_conf((dir / "lf.conf").string()), full_expected());
  EXPECT_EQ(parse_wg_conf((dir / "crlf.conf").string()), full_expected());

  // What exists but is no readable profile is an error for the caller, and
  // its text never quotes the file.
  EXPECT_THROW(parse_wg_conf(dir.path().string()), WgConfReadError);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_THROW(parse_wg_conf((dir / "fifo").string()), WgConfReadError);  // and does not hang
  q72test::write_file(dir / "huge.conf", "[Interface]\nPrivateKey = secret\n" + std::string(2u << 20, '#'));
  try {
    parse_wg_conf((dir / "huge.conf").string());
    ADD_FAILURE() << "a 2 MiB profile was read";
  } catch (const WgConfReadError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
}

}  // namespace
