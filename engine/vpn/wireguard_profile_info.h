#pragma once
// What the window shows of the stored tunnel profile, apart from the code
// that reads and checks profile files.
#include <string>

namespace q72 {

// Description of the stored profile. All values are texts; `valid` is "1" or
// "0" and its readers compare it with "1". The defaults describe "no usable
// profile" (mtu is then the MTU in force).
struct WireGuardProfileInfo {
  std::string valid = "0";
  std::string kind = "Yok";
  std::string endpoint = "-";
  std::string address = "-";
  std::string mtu;

  bool is_valid() const { return valid == "1"; }
};

}  // namespace q72
