// WARP provisioning against a scripted registration server: the API's name
// points at 127.0.0.2 through the sandbox's own /etc/hosts, the server holds a
// certificate of a test CA for that name, and the engine trusts the CA
// through SSL_CERT_FILE, so the production path runs unchanged.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include <openssl/evp.h>

#include "engine/service/service.h"
#include "engine/vpn/warp_keys.h"
#include "engine/vpn/warp_registration.h"
#include "tests/support/service_fixture.h"
#include "tests/engine/vpn/warp_api_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {
namespace fs = std::filesystem;

// The replacement TLS servers, the direct post and the spoofed DoH answer all use this one
// address.
const std::string API_IP = WARP_API_IP;
// Not the built-in WARP server key, so finding it in a profile proves the value came from the
// reply.
const std::string PEER = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
// Address, peer key and endpoint all differ from the defaults that the empty-object case expects,
// so a parser that ignored the reply would be noticed.
const std::string GOOD_BODY =
    R"({"id": "x", "config": {"interface": {"addresses": {"v4": "172.16.0.9", "v6": "fd01::9"}},)"
    R"( "peers": [{"public_key": ")" + PEER + R"(", "endpoint": {"v4": "162.159.193.10:2408"}}]}})";
// A complete profile without WARP wording. Tests store it first and compare it byte for byte, so a
// change to a single character of the file shows.
const std::string CUSTOM_PROFILE =
    "[Interface]\nPrivateKey = YNVb6oEvn2eLd9ya1c2vNkrggDfbbjQkTDI7S4NXpjQ=\nAddress = 10.8.0.2/24\n[Peer]\n"
    "PublicKey = " + PEER + "\nEndpoint = vpn.example.net:51820\n";

// Builds the entire expected file, because the tests compare the whole text and not single lines.
// Callers pass the bare address; the /32 is added here.
std::string profile_text(const std::string& priv, const std::string& addr, const std::string& peer,
                         const std::string& ep) {
  return "# Q72 Torvel WireGuard Yapılandırma Dosyası (Cloudflare WARP)\n[Interface]\nPrivateKey = " + priv +
         "\nAddress = " + addr + "/32\nMTU = 1280\nDNS = 1.1.1.1, 9.9.9.9\n\n[Peer]\nPublicKey = " + peer +
         "\nAllowedIPs = 0.0.0.0/0\nEndpoint = " + ep + "\nPersistentKeepalive = 25\n";
}

// Each registration makes a new random key, so tests have to read it back from the stored file.
// Without a matching line the result is empty, and the leak checks then fail instead of passing by
// accident: searching for "" gives position 0, not npos.
std::string private_key_of(const std::string& profile) {
  std::smatch m;
  if (!std::regex_search(profile, m, std::regex("PrivateKey = (\\S+)\n"))) return "";
  return m[1];
}

// Derives the public key with OpenSSL rather than with the engine's key code, so the request can
// be checked against an independent result.
std::string public_of(const std::string& private_b64) {
  unsigned char raw[48];
  // EVP_DecodeBlock counts padding as zero bytes: a key of 44 characters gives 33 bytes, not 32.
  // Hence the test for at least 32 and the use of only the first 32 below. The buffer of 48 bytes
  // has room for 64 characters of input.
  const int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(private_b64.data()),
                                static_cast<int>(private_b64.size()));
  if (n < 32) return "";
  // The owner frees the key on both return paths below, and may hold null when OpenSSL refuses the
  // bytes.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw, 32), EVP_PKEY_free);
  unsigned char pub[32];
  size_t len = sizeof pub;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1) return "";
  return q72::base64_encode({reinterpret_cast<const char*>(pub), len});
}

// The count is in copies, not bytes: 200 times "ş" is 200 characters but 400 bytes, which lets the
// excerpt case tell the two apart.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat is reported and leaves the zeroed mode, so the caller's comparison fails as well.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The server, the trusted CA and the service factory come from the fixture. A test may swap the
// server, but a certificate chain is accepted only if it is signed by ca_.
class WarpProvisioningTest : public WarpApiFixture<ServiceFixture> {
 protected:
  fs::path profile() const { return config_dir() / "q72wg0.conf"; }
};

// Runs each reply through the whole path: request, parsing, file, log and notifications. All cases
// write the same profile path, so each success replaces the file of the case before.
TEST_F(WarpProvisioningTest, GoodRepliesBecomeAWarpProfile) {
  struct Case {
    const char* what;
    HttpsAnswer reply;
    std::string addr, peer, ep;
  };
  const std::vector<Case> cases = {
      {"200 with a length", json_answer(200, GOOD_BODY), "172.16.0.9", PEER, "162.159.193.10:2408"},
      {"201 in chunks", chunked_answer(201, GOOD_BODY, 7), "172.16.0.9", PEER, "162.159.193.10:2408"},
      {"empty object", json_answer(200, "{}"), "172.16.0.2", q72::WARP_PEER_PUBLIC_KEY,
       "162.159.192.1:500"},
      {"prefix on the address, port 0 on the endpoint",
       json_answer(200, R"({"config": {"interface": {"addresses": {"v4": "172.16.0.9/12"}}, )"
                                   R"("peers": [{"endpoint": {"v4": "162.159.192.5:0"}}]}})"),
       "172.16.0.9", q72::WARP_PEER_PUBLIC_KEY, "162.159.192.1:500"},
      {"bytes that are not UTF-8 are dropped", json_answer(200, "\xff{\xfe}"), "172.16.0.2",
       q72::WARP_PEER_PUBLIC_KEY, "162.159.192.1:500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service for each case starts with an empty command log, which the check for exactly
    // one entry relies on.
    auto svc = make_service();
    server_->answer_all(c.reply);
    // The counter runs on across the cases, so only the difference belongs to this call.
    const int before = notified();
    const auto res = svc->provision_cloudflare_warp();
    // Stops here on failure, as the checks below would otherwise read the profile left by the case
    // before.
    ASSERT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.message, "Cloudflare WARP şifreli WireGuard profili oluşturuldu.\nAdres: " + c.addr +
                               "/32 • Uç Nokta: " + c.ep);
    const std::string stored = read_file(profile());
    // The key is the one part that cannot be predicted. Once read back, it goes into the expected
    // text, so everything around it is still compared exactly.
    const std::string priv = private_key_of(stored);
    EXPECT_TRUE(q72::is_wireguard_key_b64(priv)) << priv;
    EXPECT_EQ(stored, profile_text(priv, c.addr, c.peer, c.ep));
    // Read and write for the owner alone, since the file holds the private key.
    EXPECT_EQ(mode_of(profile()), 0600u);
    const auto info = svc->get_wireguard_profile_info();
    EXPECT_EQ(info.valid, "1");
    EXPECT_EQ(info.kind, "Cloudflare WARP");

    const auto logs = svc->command_logs_snapshot();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].action_name, "Cloudflare WARP Profili Oluştur");
    // The log entry names the address and the endpoint, and no key.
    EXPECT_EQ(logs[0].command, "echo WARP profili kaydedildi: " + c.addr + "/32 -> " + c.ep);
    EXPECT_EQ(notified() - before, 2);
    // The private key lives in the profile file and nowhere else.
    EXPECT_EQ(read_file(svc->command_log_file()).find(priv), std::string::npos);
    EXPECT_EQ(res.message.find(priv), std::string::npos);
    // Reads the other entries of the configuration folder too, so a key copied into a settings or
    // log file there would be found.
    for (const auto& e : fs::directory_iterator(config_dir())) {
      if (e.path() == profile()) continue;
      EXPECT_EQ(read_file(e.path()).find(priv), std::string::npos) << e.path();
    }
    server_->clear_requests();
  }
}

// Ties what was sent to what was saved: the public key is recomputed from the stored private key
// and must appear in the request body.
TEST_F(WarpProvisioningTest, RequestCarriesThePublicKeyOfTheStoredPrivateKey) {
  auto svc = make_service();
  server_->answer_all(json_answer(200, GOOD_BODY));
  ASSERT_TRUE(svc->provision_cloudflare_warp().ok);
  const auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& req = reqs[0];
  const size_t head_end = req.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  // The head keeps the line end of its last header (2 of the 4 bytes), so every header line can be
  // compared with its CR LF. The body starts after the blank line.
  const std::string head = req.substr(0, head_end + 2), body = req.substr(head_end + 4);
  // Exactly these lines, in this order, as the API's own client sends them.
  EXPECT_EQ(head, "POST /v0a2158/reg HTTP/1.1\r\n"
                  "Accept-Encoding: identity\r\n"
                  "Content-Length: " + std::to_string(body.size()) + "\r\n"
                  "Host: api.cloudflareclient.com\r\n"
                  "User-Agent: okhttp/3.12.1\r\n"
                  "CF-Client-Version: a-6.10-2158\r\n"
                  "Content-Type: application/json; charset=UTF-8\r\n"
                  "Accept: application/json\r\n");

  const std::string priv = private_key_of(read_file(profile()));
  const std::string pub = public_of(priv);
  ASSERT_FALSE(pub.empty());
  // The service's clock stands at START, so the body can be compared whole, timestamp included.
  EXPECT_EQ(body, q72::warp_registration_body(pub, START));
  // The expected body above comes from the engine's own builder. This literal checks the time text
  // without it: 1700000000 seconds after the epoch.
  EXPECT_NE(body.find("\"tos\": \"2023-11-14T22:13:20.000Z\""), std::string::npos) << body;
  EXPECT_EQ(req.find(priv), std::string::npos) << "the private key never leaves the machine";

  // A second account is a new key pair; the file holds only the new profile.
  server_->clear_requests();
  // The same service registers again; nothing is reused because a profile already exists.
  ASSERT_TRUE(svc->provision_cloudflare_warp().ok);
  const std::string second = read_file(profile());
  EXPECT_NE(private_key_of(second), priv);
  EXPECT_EQ(second.find(priv), std::string::npos);
  // Equal first and last positions mean there is no second section, so the new profile replaced
  // the old one and was not appended.
  EXPECT_EQ(second.find("[Peer]"), second.rfind("[Peer]"));
}

// Holds a registration open at the server while this thread imports a profile. If the service kept
// its profile lock during the network exchange, the import could not finish before the reply.
TEST_F(WarpProvisioningTest, ImportDoesNotWaitForARegistrationOnTheNetwork) {
  auto svc = make_service();
  server_->answer_all(json_answer(200, GOOD_BODY));
  // Must come before the thread starts, or the reply could go out before the import begins.
  server_->hold_answers();
  // Written by the registration thread and read by this one, and set only after the call has
  // returned.
  std::atomic<bool> provisioned{false};
  std::thread warp([&] {
    EXPECT_TRUE(svc->provision_cloudflare_warp().ok);
    provisioned = true;
  });
  // The registration has reached the server and waits for its reply.
  while (server_->requests().empty() && !provisioned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (provisioned) {
    // FAIL leaves the test at once, and destroying a thread that was not joined would end the
    // whole process.
    warp.join();
    FAIL() << "the registration ended before reaching the server";
  }
  write_file(dir_->path() / "custom.conf", CUSTOM_PROFILE);
  const auto imported = svc->import_wireguard_conf((dir_->path() / "custom.conf").string());
  EXPECT_TRUE(imported.ok) << imported.message;
  // Still false means that the import finished while the reply was being held.
  EXPECT_FALSE(provisioned) << "the import waited for the registration";
  EXPECT_EQ(read_file(profile()), CUSTOM_PROFILE);
  // The reply has to be released before the join, which otherwise waits for a registration that is
  // itself waiting for the server.
  server_->release_answers();
  warp.join();
  // The registration finished later and its profile replaced the import whole.
  EXPECT_EQ(svc->get_wireguard_profile_info().kind, "Cloudflare WARP");
}

// Covers refused requests, unusable replies and broken connections. Each must leave the profile,
// the command log and the notification count as they were.
TEST_F(WarpProvisioningTest, FailuresLeaveTheStoredProfileAlone) {
  const std::string long_body(500, 'e');
  struct Case {
    const char* what;
    HttpsAnswer reply;
    std::string message;  // "*" at the end: a prefix
  };
  // The excerpt of an error body is limited to 180 characters, not bytes: after two stray bytes
  // are dropped, 180 of the 200 "ş" remain, which is 360 bytes. In the profile-line case the
  // parser turns the JSON escape \n into a real line break, so an accepted value would start a
  // PostUp line. The dropped connection promises 100 bytes and delivers 9.
  const std::vector<Case> cases = {
      {"403 with a long body", json_answer(403, long_body),
       "Cloudflare WARP API yanıt hatası (HTTP 403): " + long_body.substr(0, 180)},
      {"500 without a body", json_answer(500, ""), "Cloudflare WARP API yanıt hatası (HTTP 500): "},
      {"excerpt after dropping bytes that are not UTF-8",
       json_answer(429, "\xff\xfe" + repeat("ş", 200)),
       "Cloudflare WARP API yanıt hatası (HTTP 429): " + repeat("ş", 180)},
      {"not JSON", json_answer(200, "<html>oops</html>"), "Cloudflare WARP profili oluşturulamadı: *"},
      {"config null", json_answer(200, R"({"config": null})"), "Cloudflare WARP profili oluşturulamadı: *"},
      {"peers a non-empty object", json_answer(200, R"({"config": {"peers": {"a": 1}}})"),
       "Cloudflare WARP profili oluşturulamadı: *"},
      {"a value that would add a profile line",
       json_answer(200, R"({"config": {"interface": {"addresses": {"v4": "1.2.3.4\nPostUp = x"}}}})"),
       "Cloudflare WARP profili oluşturulamadı: yanıttaki tünel adresi geçersiz"},
      {"connection dropped before the body is complete",
       HttpsAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"config\""},
       "Cloudflare WARP profili oluşturulamadı: *"},
      {"not HTTP", HttpsAnswer{"SSH-2.0-nope\r\n"}, "Cloudflare WARP profili oluşturulamadı: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = make_service();
    // Written anew for each case, so no case depends on what the one before left behind.
    write_file(profile(), CUSTOM_PROFILE);
    server_->answer_all(c.reply);
    const int before = notified();
    const auto res = svc->provision_cloudflare_warp();
    EXPECT_FALSE(res.ok);
    if (c.message.back() == '*') {
      // Searching backwards from position 0 can match only at the start, which makes this a
      // starts-with test.
      EXPECT_EQ(res.message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << res.message;
      // The pattern's size includes the star, so the message needs at least two characters after
      // the prefix.
      EXPECT_GT(res.message.size(), c.message.size()) << "the failing component says why";
    } else {
      EXPECT_EQ(res.message, c.message);
    }
    EXPECT_EQ(read_file(profile()), CUSTOM_PROFILE);
    EXPECT_TRUE(svc->command_logs_snapshot().empty());
    EXPECT_EQ(notified(), before);
    EXPECT_EQ(server_->requests().size(), 1u) << "one request, no retry";
    // The server is shared by all cases, and the count of one request above holds only if it is
    // emptied here.
    server_->clear_requests();
  }
}

// Three failures in a row with one service: an unknown CA, a wrong name, then no server at all.
// The stored profile is written once and compared at the end, so it has to survive all three.
TEST_F(WarpProvisioningTest, UntrustedOrMissingServerFailsWithoutTouchingTheProfile) {
  auto svc = make_service();
  write_file(profile(), CUSTOM_PROFILE);
  // A certificate for the right name from a CA nobody trusts.
  TempDir other;
  const TestCa rogue = make_test_ca(other.path(), "Rogue CA");
  const LeafCert rogue_leaf = make_leaf_cert(rogue, other.path(), {}, {q72::WARP_API_HOST});
  // The old server must be gone first. Assigning directly would construct the new one while the
  // old one still holds the same address and port.
  server_.reset();
  server_ = std::make_unique<HttpsTestServer>(API_IP, 443, rogue_leaf);
  server_->answer_all(json_answer(200, GOOD_BODY));
  auto res = svc->provision_cloudflare_warp();
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message.rfind("Cloudflare WARP profili oluşturulamadı: ", 0), 0u) << res.message;
  // The word separates a refused certificate from an ordinary connection failure, which has the
  // same prefix.
  EXPECT_NE(res.message.find("certificate"), std::string::npos) << res.message;
  // The server may record the broken connection as an empty text or not at all; either way no byte
  // of the HTTP request arrived.
  EXPECT_TRUE(server_->requests().empty() || server_->requests()[0].empty()) << "no request over a bad TLS";

  // A certificate of the trusted CA for another name.
  const LeafCert wrong_name = make_leaf_cert(ca_, other.path(), {API_IP}, {"other.example"}, "wrong");
  server_.reset();
  // The chain is valid this time, so only the comparison with the host name can refuse it.
  server_ = std::make_unique<HttpsTestServer>(API_IP, 443, wrong_name);
  server_->answer_all(json_answer(200, GOOD_BODY));
  res = svc->provision_cloudflare_warp();
  EXPECT_FALSE(res.ok);
  EXPECT_NE(res.message.find("certificate"), std::string::npos) << res.message;

  server_.reset();  // nothing listens
  res = svc->provision_cloudflare_warp();
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message.rfind("Cloudflare WARP profili oluşturulamadı: ", 0), 0u) << res.message;

  EXPECT_EQ(read_file(profile()), CUSTOM_PROFILE);
  EXPECT_TRUE(svc->command_logs_snapshot().empty());
}

// A server that sends a few bytes a second never stalls, so only a limit on
// the whole exchange ends the registration.
TEST_F(WarpProvisioningTest, ARegistrationServerThatTricklesIsCutOffAtTheLimit) {
  // The body alone has more than 200 bytes, so at 4 bytes a second the full reply would take over
  // 50 seconds.
  server_->answer_all(trickled(json_answer(200, GOOD_BODY), 4, std::chrono::seconds(1)));
  const std::string body = "{}";
  const auto t0 = std::chrono::steady_clock::now();
  // Calls the transport directly, because there the limits are arguments and the test need not
  // wait for the service's own.
  EXPECT_THROW(q72::https_post_direct_ip(q72::WARP_API_HOST, API_IP, 443, "/reg", body,
                                         q72::warp_registration_headers(q72::WARP_API_HOST, body.size()), 2, 65536),
               std::runtime_error);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Far below the time the full reply needs, so passing means the exchange was cut off and did not
  // run to its end.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(WarpProvisioningTest, ApiAddressComesFromTheEncryptedLookup) {
  // 1.1.1.1 answers the API's name with the server's address over DoH; the
  // system resolver would send the request to an address where nothing listens.
  q72test::DnsdistOptions o;
  o.spoof = {API_IP};
  DnsdistPeer doh(ca_, o);
  TempDir hosts;
  // The hosts file names an address without a server, so a registration that used the system
  // resolver would fail. Success therefore shows that the DoH answer was used.
  write_file(hosts.path() / "hosts", "127.0.0.1 localhost\n127.0.0.3 " + std::string(q72::WARP_API_HOST) + "\n");
  bind_file(hosts.path() / "hosts", "/etc/hosts");
  auto svc = make_service();
  server_->answer_all(json_answer(200, GOOD_BODY));
  const auto res = svc->provision_cloudflare_warp();
  // Undone straight after the call, while the temporary folder holding the bound file still
  // exists.
  unbind_file("/etc/hosts");
  EXPECT_TRUE(res.ok) << res.message;
  EXPECT_EQ(server_->requests().size(), 1u);
  // A lower bound, as the engine may ask more than once for the same name.
  EXPECT_GE(doh.doh_stats().post_queries, 1u);
}

TEST_F(WarpProvisioningTest, TunnelSwitchProvisionsFirstWhenNoProfileIsUsable) {
  TempDir calls;
  // A script takes the place of the root helper: it logs its arguments and prints a prepared
  // answer. Both environment variables have to be set before the switch starts it.
  root_helper_cmd = {"bash", (source_dir() / "tests/engine/vpn/helper_standin.bash").string(), "--q72-root-helper"};
  ::setenv("Q72_HELPER_CALLS", (calls.path() / "helper.log").c_str(), 1);
  ::setenv("Q72_HELPER_STDOUT", R"({"ok": true, "mtu": 1280, "endpoint": "162.159.193.10:2408"})", 1);
  auto svc = make_service();
  ASSERT_FALSE(svc->has_valid_wireguard_conf()) << "the template";

  // The registration fails: its message comes back and no helper runs.
  server_->answer_all(json_answer(503, "busy"));
  auto res = svc->toggle_wireguard(true);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message, "Cloudflare WARP API yanıt hatası (HTTP 503): busy");
  // The script would have created this file, so its absence shows that the failed registration
  // stopped the switch before the helper.
  EXPECT_FALSE(fs::exists(calls.path() / "helper.log"));
  EXPECT_FALSE(owners(*svc).tunnel().wireguard_active());

  server_->answer_all(json_answer(200, GOOD_BODY));
  res = svc->toggle_wireguard(true);
  EXPECT_TRUE(res.ok) << res.message;
  EXPECT_EQ(res.message,
            "WireGuard çekirdek tüneli (q72wg0, MTU=1280 • Uç Nokta: 162.159.193.10:2408) aktif edildi (E-Posta "
            "portları doğrudan geçişte).");
  EXPECT_TRUE(svc->has_valid_wireguard_conf());
  const std::string calls_text = read_file(calls.path() / "helper.log");
  // Arguments in the log are separated by \x1f. Including the separators on both sides makes the
  // path match as one whole argument.
  EXPECT_NE(calls_text.find("\x1f--conf\x1f" + profile().string() + "\x1f"), std::string::npos) << calls_text;

  // With a usable profile stored, the next switch registers nothing.
  server_->clear_requests();
  EXPECT_TRUE(svc->toggle_wireguard(true).ok);
  EXPECT_TRUE(server_->requests().empty());
  // The environment belongs to the process, so values left here would reach later tests.
  for (const char* v : {"Q72_HELPER_CALLS", "Q72_HELPER_STDOUT"}) ::unsetenv(v);
}

}  // namespace
}  // namespace q72test
