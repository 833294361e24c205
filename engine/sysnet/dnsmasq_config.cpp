#include "engine/core/service.h"

namespace q72 {

// Writes the dnsmasq configuration for the selected profile when dnsmasq is
// installed; it never starts dnsmasq. Not written yet.
void Q72AdBlockService::_start_local_dnsmasq_if_available() {}

}  // namespace q72
