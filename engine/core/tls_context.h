#pragma once
// TLS client set-up shared by every outbound TLS user of the engine: the
// certificate is always verified, against OpenSSL's default trust store.
#include <string>

#include <asio/ssl/context.hpp>
#include <openssl/ssl.h>

namespace q72 {

// A client context that requires a verified peer chain. Trust comes from
// OpenSSL's default verify paths, so SSL_CERT_FILE / SSL_CERT_DIR are honoured
// (tests point them at their own CA). Protocol versions and cipher suites are
// the library's defaults; no client certificate, no ALPN.
asio::ssl::context make_tls_client_context();

// Tells one connection what the peer's certificate must name. An IP literal
// must appear as an IP-address subject alternative name and gets no SNI
// (server names may not be addresses); anything else is checked as a host
// name and sent as SNI. False when OpenSSL rejects the name.
bool set_tls_peer_name(SSL* ssl, const std::string& peer);

// True when `text` is an IPv4 or IPv6 literal.
bool is_ip_literal(const std::string& text);

// The CA bundle a libcurl user passes as CURLOPT_CAINFO so that it trusts
// what this context trusts: SSL_CERT_FILE when set, else empty (curl's own
// default bundle).
std::string tls_ca_file_override();

}  // namespace q72
