#pragma once
// X25519 key pairs for WARP accounts and the Base64 form WireGuard uses.
#include <stdexcept>
#include <string>
#include <string_view>

namespace q72 {

// OpenSSL offers no X25519 here at all (the provisioning's first check).
class KeyFacilityUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct X25519KeyPair {
  std::string private_b64;  // secret: only ever written into the profile file
  std::string public_b64;
};

inline constexpr const char* KEY_LIBRARY_NAME = "OpenSSL";

// A fresh key pair, both keys as 44-character standard Base64 of their raw
// 32 bytes. Throws KeyFacilityUnavailable when X25519 is missing and
// std::runtime_error for any other failure.
X25519KeyPair generate_x25519_keypair();

// Standard Base64 with padding.
std::string base64_encode(std::string_view raw);

}  // namespace q72
