#include "engine/core/service.h"

namespace q72 {

// The adapter listing (netsh on Windows, nmcli elsewhere) is not read yet:
// until it is, every call answers with the platform's fallback pair, which is
// also what a failed listing gives.
ActiveNetworkInfo Q72AdBlockService::get_active_network_info() {
  if (_platform == Platform::Windows) return {"Ethernet", "Ethernet"};
  return {"", "wlp0s20f3"};
}

}  // namespace q72
