#include "engine/core/service.h"

namespace q72 {

// Clean-up of settings that older versions of the program left on the host.
// Not done yet: both are no-ops until then, which is also what they do where
// the desktop settings tool or NetworkManager is missing.

void Q72AdBlockService::_clear_legacy_system_proxy() {}

void Q72AdBlockService::_cleanup_legacy_nmcli_dns_mtu() {}

}  // namespace q72
