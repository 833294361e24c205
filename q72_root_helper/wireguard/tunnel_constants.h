#pragma once
// Fixed values of the tunnel. The WARP key must stay equal to the engine's
// built-in WARP peer key: it is how a WARP profile is recognised on both sides.
#include <array>

namespace q72::root_helper {

inline constexpr const char* WARP_OFFICIAL_PUBLIC_KEY = "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=";

// Other addresses and UDP ports of the same service, tried in this order
// when the configured endpoint does not get through.
inline constexpr std::array<const char*, 5> WARP_CANDIDATE_ENDPOINTS = {
    "162.159.192.1:500", "162.159.193.1:4500", "188.114.96.1:2408", "188.114.97.3:500", "162.159.195.1:1701"};

inline constexpr long long WG_FWMARK = 51820;  // the device's own packets; equals WG_TABLE_ID
inline constexpr int TUNNEL_MTU_MIN = 1280;
inline constexpr int TUNNEL_MTU_MAX = 1420;

}  // namespace q72::root_helper
