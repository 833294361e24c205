#pragma once
// The real program scan for tests, with room for a slow listing. `ss -p`
// reads every process's descriptors, and other tests on the machine hold
// hundreds of thousands of sockets at times, which makes the listing take
// longer than the program's own limit: the scan would drop it, and with it
// what the test set up. The wide limit still ends a listing that hangs.
#include <chrono>

#include "engine/monitor/connection_monitor.h"

namespace q72test {

inline constexpr std::chrono::milliseconds TEST_SOCKET_LISTING_LIMIT{30000};

inline q72::AppScanner real_app_scanner(std::chrono::milliseconds listing_limit = TEST_SOCKET_LISTING_LIMIT) {
  return [listing_limit](const q72::AppBlockedCounts& counts) {
    return q72::ProcessInspector::scan_active_apps(counts, listing_limit);
  };
}

}  // namespace q72test
