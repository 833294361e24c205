#pragma once
// The tunnel profile file (q72wg0.conf) as the engine sees it: the texts it
// writes, the description it shows and the check an import must pass. The
// helper reads the same file with its own, section-aware reader; both strip
// ASCII white space and lower-case keys in ASCII, so they agree on every key.
#include <string>
#include <string_view>
#include <vector>

#include "engine/vpn/wireguard_profile_info.h"

namespace q72 {

// The WARP service's WireGuard server key, standard Base64 of 32 bytes. The
// helper's WARP_OFFICIAL_PUBLIC_KEY must hold the same value.
inline constexpr const char* WARP_PEER_PUBLIC_KEY = "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=";

inline constexpr const char* WG_KIND_WARP = "Cloudflare WARP";
inline constexpr const char* WG_KIND_CUSTOM = "Özel WireGuard Sunucusu";

// Anything bigger is no profile: reading it whole would only cost memory.
inline constexpr size_t WG_PROFILE_MAX_BYTES = 1u << 20;

// The lines of the template, without line ends.
const std::vector<std::string>& wireguard_template_lines();

// The lines of `text`, split at every break a text reader knows: LF, CR LF,
// CR, VT, FF, 0x1C-0x1E, NEL, U+2028 and U+2029. A break at the very end
// opens no further line.
std::vector<std::string_view> split_profile_lines(std::string_view text);

// Lines joined, each (the last one too) ended by `eol`.
std::string join_profile_lines(const std::vector<std::string>& lines, std::string_view eol);

// Describes profile text (already UTF-8, invalid bytes dropped).
// `current_mtu` fills `mtu` when the profile is not usable.
WireGuardProfileInfo describe_wireguard_profile(std::string_view text, int current_mtu);

// The import's loose check: the lower-cased text holds "privatekey",
// "publickey", "endpoint" and "address" anywhere, comments included.
bool passes_profile_word_check(std::string_view text);

// True when `text` is 44 characters of standard Base64 for exactly 32 bytes
// (the form of every WireGuard key).
bool is_wireguard_key_b64(std::string_view text);

// `text` as a command-line word for the log: control characters (a NUL
// would cut the argument short) become blanks.
std::string printable_arg(std::string_view text);

}  // namespace q72
