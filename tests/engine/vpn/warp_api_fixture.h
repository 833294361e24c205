#pragma once
// The WARP registration API as the sandbox plays it: the API's name points at
// WARP_API_IP through the sandbox's own /etc/hosts, a scripted HTTPS server
// there holds a certificate of a test CA for that name, and the engine trusts
// the CA through SSL_CERT_FILE, so its production path runs unchanged.
// `Base` is the test's own fixture (a service, a window on one, ...).
#include <memory>
#include <string>

#include "engine/vpn/warp_registration.h"
#include "tests/support/https_test_server.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"
#include "tests/support/trusted_ca_suite.h"

namespace q72test {

inline const std::string WARP_API_IP = "127.0.0.2";

template <class Base>
class WarpApiFixture : public TrustedCaSuite<Base> {
  using Suite = TrustedCaSuite<Base>;

 protected:
  static void SetUpTestSuite() {
    Suite::SetUpTestSuite();
    const auto& dir = Suite::dir_->path();
    leaf_ = make_leaf_cert(Suite::ca_, dir, {}, {q72::WARP_API_HOST});
    write_file(dir / "hosts", "127.0.0.1 localhost\n" + WARP_API_IP + " " + q72::WARP_API_HOST + "\n");
    bind_file(dir / "hosts", "/etc/hosts");
  }
  static void TearDownTestSuite() {
    unbind_file("/etc/hosts");
    Suite::TearDownTestSuite();
  }
  void SetUp() override { server_ = std::make_unique<HttpsTestServer>(WARP_API_IP, 443, leaf_); }
  void TearDown() override { server_.reset(); }

  inline static LeafCert leaf_;
  std::unique_ptr<HttpsTestServer> server_;
};

}  // namespace q72test
