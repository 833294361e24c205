/*
 * Sets up verification for client TLS in two parts: the context demands a certificate chain that
 * verifies, and set_tls_peer_name, run once per connection, fixes the name that certificate must
 * carry.
 */
#include "engine/core/tls_context.h"

#include <cstdlib>

#include <asio/ip/address.hpp>
#include <openssl/x509v3.h>

namespace q72 {

asio::ssl::context make_tls_client_context() {
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(asio::ssl::verify_peer);
  return ctx;
}

bool is_ip_literal(const std::string& text) {
  asio::error_code ec;
  asio::ip::make_address(text, ec);
  return !ec;
}

bool set_tls_peer_name(SSL* ssl, const std::string& peer) {
  if (ssl == nullptr || peer.empty()) return false;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip_literal(peer)) return X509_VERIFY_PARAM_set1_ip_asc(param, peer.c_str()) == 1;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, peer.c_str()) != 1) return false;
  return SSL_set_tlsext_host_name(ssl, peer.c_str()) == 1;
}

std::string tls_ca_file_override() {
  const char* file = std::getenv("SSL_CERT_FILE");
  return file != nullptr ? std::string(file) : std::string();
}

}  // namespace q72
