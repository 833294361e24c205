#pragma once
// The WARP registration API as the sandbox plays it: the API's name points at
// WARP_API_IP through the sandbox's own /etc/hosts, a scripted HTTPS server
// there holds a certificate of a test CA for that name, and the engine trusts
// the CA through SSL_CERT_FILE, so its production path runs unchanged.
// `Base` is the test's own fixture (a service, a window on one, ...).
#include <memory>
#include <string>

#include "engine/vpn/warp_registration.h"
#include "tests/engine/vpn/https_test_server.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"

namespace q72test {

inline const std::string WARP_API_IP = "127.0.0.2";

template <class Base>
class WarpApiFixture : public Base {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = new TestCa(make_test_ca(dir_->path()));
    leaf_ = new LeafCert(make_leaf_cert(*ca_, dir_->path(), {}, {q72::WARP_API_HOST}));
    set_ssl_cert_file(*ca_);
    write_file(dir_->path() / "hosts", "127.0.0.1 localhost\n" + WARP_API_IP + " " + q72::WARP_API_HOST + "\n");
    bind_file(dir_->path() / "hosts", "/etc/hosts");
  }
  static void TearDownTestSuite() {
    unbind_file("/etc/hosts");
    delete leaf_;
    delete ca_;
    delete dir_;
  }
  void SetUp() override { server_ = std::make_unique<HttpsTestServer>(WARP_API_IP, 443, *leaf_); }
  void TearDown() override { server_.reset(); }

  inline static TempDir* dir_ = nullptr;
  inline static TestCa* ca_ = nullptr;
  inline static LeafCert* leaf_ = nullptr;
  std::unique_ptr<HttpsTestServer> server_;
};

}  // namespace q72test
