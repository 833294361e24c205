#pragma once
// A test suite whose peers are signed by a test CA of its own: made once for
// the suite in a temporary folder (dir_, which also takes what the suite
// makes beside it: leaves, hosts files), and named by SSL_CERT_FILE, so the
// engine's TLS (OpenSSL's default verify paths) and libcurl (CURLOPT_CAINFO)
// trust it on their production paths. `Base` is the suite's own fixture; a
// suite with more to set up calls TrustedCaSuite::SetUpTestSuite() first.
#include <gtest/gtest.h>

#include "tests/support/peers.h"
#include "tests/support/sandbox_env.h"

namespace q72test {

template <class Base = ::testing::Test>
class TrustedCaSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = make_test_ca(dir_->path() / "ca");
    set_ssl_cert_file(ca_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static inline TempDir* dir_ = nullptr;
  static inline TestCa ca_;
};

}  // namespace q72test
