#pragma once
#include <string>

namespace q72 {

// The active network link: the name netsh or NetworkManager gives it and its
// device. Callers use only conn_name, and only on Windows.
struct ActiveNetworkInfo {
  std::string conn_name;
  std::string dev_name;
};

}  // namespace q72
