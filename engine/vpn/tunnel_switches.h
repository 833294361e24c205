#pragma once
// The pure parts of the tunnel and kill-switch switches: reading the helper's
// one-line result and wording the outcome.
#include <string>
#include <string_view>

#include "engine/core/config_manager.h"

namespace q72 {

inline constexpr int WIREGUARD_HELPER_TIMEOUT_S = 35;
inline constexpr int KILLSWITCH_HELPER_TIMEOUT_S = 25;

// The helper's stdout read as one JSON document: the object it holds, or an
// empty object for anything else (no output, other text around the line, an
// array, a string, null ...).
Json parse_helper_result(std::string_view stdout_text);

// A result value as text for a message: a string as it is, anything else in
// its JSON form (a number in decimal).
std::string json_display_text(const Json& v);

// Whether a tunnel run succeeded: exit code 0, and the result is empty or
// its `ok` is JSON true.
bool wireguard_run_succeeded(int returncode, const Json& parsed);

// "WireGuard çekirdek tüneli (q72wg0, MTU=... • Uç Nokta: ...) aktif edildi ..."
std::string wireguard_success_message(bool enable, const Json& parsed, int current_mtu);
// "WireGuard işlemi tamamlanamadı (Kod: N).\nDetay: ..."
std::string wireguard_failure_message(int returncode, const Json& parsed, const std::string& stderr_text,
                                      const std::string& stdout_text);

std::string killswitch_success_message(bool enable);
// Whether a kill-switch run succeeded: exit code 0 and no explicit `ok`
// false in the result (a helper that prints nothing still succeeds).
bool killswitch_run_succeeded(int returncode, const Json& parsed);
// "Kill Switch komutu başarısız oldu (Kod: N).\nDetay: ..." with one line of
// detail: the helper's `error` (exit code 0), else stderr, else the failed
// step of a result line (never the line itself), else stdout.
std::string killswitch_failure_message(int returncode, const Json& parsed, const std::string& stderr_text,
                                       const std::string& stdout_text);

}  // namespace q72
