#include "engine/core/service.h"

namespace q72 {

// Writes the template tunnel profile to wg_conf_file() when none exists. Not
// written yet: no file is created, which is harmless (a missing profile is
// simply not a valid one).
void Q72AdBlockService::_ensure_wireguard_template() {}

}  // namespace q72
