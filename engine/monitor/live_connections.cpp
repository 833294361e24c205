#include "engine/core/service.h"

namespace q72 {

// The live-connection poll: first the lost-guard check, then the scan of the
// programs holding sockets, logging each new (program, remote address) pair
// once through _mark_live_socket_seen and _add_log_entry. The scan is not
// done yet, so only the check runs.
void Q72AdBlockService::poll_live_connections() { check_dns_guard(); }

}  // namespace q72
