#pragma once
// Asking the running copy, once the instance lock says there is one, to bring
// its window forward: its status endpoint answers "/q72-show" with 200 after
// it has asked its own window to come forward. libcurl sends the Host line
// "127.0.0.1:8554" the endpoint wants.
#include <chrono>
#include <string>

namespace q72 {

inline constexpr std::chrono::milliseconds INSTANCE_PROBE_LIMIT{600};
inline constexpr const char* ALREADY_RUNNING_LINE =
    "[Q72 Torvel] Zaten çalışıyor, mevcut pencere öne getirildi.";

// GET /q72-show on host:port over plain HTTP/1.1, straight to the address:
// every proxy setting is ignored. Connecting and reading the status line and
// headers are bounded by `limit`; the body is never read. True only for a
// complete header block with status 200; every error counts as "no answer".
bool probe_running_instance(const std::string& host, int port,
                            std::chrono::milliseconds limit = INSTANCE_PROBE_LIMIT);

}  // namespace q72
