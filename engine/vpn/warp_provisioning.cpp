#include <openssl/crypto.h>

#include <exception>
#include <stdexcept>

#include "common/text_util.h"
#include "engine/core/change_listeners.h"
#include "engine/dns/resolver.h"
#include "engine/vpn/profile_file.h"
#include "engine/vpn/tunnel_control.h"
#include "engine/vpn/warp_keys.h"
#include "engine/vpn/warp_registration.h"

namespace q72 {
namespace {

// Wipes a text that held the private key once it is no longer needed.
struct SecretText {
  std::string text;
  ~SecretText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace

ActionResult TunnelControl::provision_cloudflare_warp() {
  X25519KeyPair keys;
  try {
    keys = generate_x25519_keypair();
  } catch (const KeyFacilityUnavailable& e) {
    return {false, std::string("X25519 anahtar modülü (") + KEY_LIBRARY_NAME + ") eksik: " + e.what()};
  } catch (const std::exception& e) {
    return {false, std::string("Cloudflare WARP profili oluşturulamadı: ") + e.what()};
  }
  SecretText private_key{std::move(keys.private_b64)};
  try {
    const std::string body = warp_registration_body(keys.public_b64, deps_.wall_clock());
    const std::string ip = resolver_.resolve_hostname_doh_sync(WARP_API_HOST);
    const HttpsReply reply =
        https_post_direct_ip(WARP_API_HOST, ip, WARP_API_PORT, WARP_REGISTRATION_PATH, body,
                             warp_registration_headers(WARP_API_HOST, body.size()), WARP_NETWORK_TIMEOUT_S,
                             WARP_REPLY_MAX_BYTES);
    const std::string text = utf8_drop_invalid(reply.body);
    if (reply.status != 200 && reply.status != 201)
      return {false, "Cloudflare WARP API yanıt hatası (HTTP " + std::to_string(reply.status) +
                         "): " + first_chars(text, WARP_ERROR_EXCERPT_CHARS)};
    const WarpAccount acc = parse_warp_reply(text);
    std::vector<std::string> lines = warp_profile_lines(private_key.text, acc);
    SecretText profile{join_profile_lines(lines, profile_eol())};
    for (auto& line : lines) OPENSSL_cleanse(line.data(), line.size());
    {
      // Only the replacement is serialised with an import: the lookup and the
      // exchange take seconds, and the window's import must not wait for
      // them. Two registrations at once each write a whole profile; the last
      // one stays.
      std::lock_guard lk(profile_write_mu_);
      replace_profile_file(deps_.profile_path, profile.text);
    }

    deps_.log_command("Cloudflare WARP Profili Oluştur",
                      {"echo", "WARP profili kaydedildi: " + acc.address + "/32 -> " + acc.endpoint});
    listeners_.notify();
    return {true, "Cloudflare WARP şifreli WireGuard profili oluşturuldu.\nAdres: " + acc.address +
                      "/32 • Uç Nokta: " + acc.endpoint};
  } catch (const std::exception& e) {
    return {false, std::string("Cloudflare WARP profili oluşturulamadı: ") + e.what()};
  } catch (...) {
    return {false, "Cloudflare WARP profili oluşturulamadı: bilinmeyen hata"};
  }
}

}  // namespace q72
