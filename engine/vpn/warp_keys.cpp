/*
 * Makes X25519 key pairs through OpenSSL and hands both halves out as Base64 text. The
 * smart-pointer aliases free the OpenSSL objects on every way out, and a failed step throws with
 * the library's queued error, or with a fixed text when none is queued.
 */
#include "engine/vpn/warp_keys.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace q72 {
namespace {

// Takes the oldest queued error, then empties the queue so that a later failure is not reported
// with leftovers of this one.
std::string openssl_error_text(const char* fallback) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

}  // namespace

std::string base64_encode(std::string_view raw) {
  // Four characters for each started group of three bytes: 32 bytes give 4 * ((32 + 2) / 3) = 44.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

X25519KeyPair generate_x25519_keypair() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr), EVP_PKEY_CTX_free);
  if (!ctx) throw KeyFacilityUnavailable(openssl_error_text("X25519 algoritması bulunamadı"));
  if (EVP_PKEY_keygen_init(ctx.get()) <= 0) throw std::runtime_error(openssl_error_text("anahtar üretimi başlatılamadı"));
  EVP_PKEY* raw_key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &raw_key) <= 0 || !raw_key)
    throw std::runtime_error(openssl_error_text("anahtar üretilemedi"));
  Pkey key(raw_key, EVP_PKEY_free);

  unsigned char priv[32], pub[32];
  size_t priv_len = sizeof priv, pub_len = sizeof pub;
  const bool got = EVP_PKEY_get_raw_private_key(key.get(), priv, &priv_len) > 0 &&
                   EVP_PKEY_get_raw_public_key(key.get(), pub, &pub_len) > 0 && priv_len == 32 && pub_len == 32;
  X25519KeyPair pair;
  if (got) {
    pair.private_b64 = base64_encode({reinterpret_cast<const char*>(priv), priv_len});
    pair.public_b64 = base64_encode({reinterpret_cast<const char*>(pub), pub_len});
  }
  // Wiped before the throw below, so the raw private key does not stay on the stack when reading
  // the public half fails.
  OPENSSL_cleanse(priv, sizeof priv);
  if (!got) throw std::runtime_error(openssl_error_text("ham anahtar okunamadı"));
  return pair;
}

}  // namespace q72
