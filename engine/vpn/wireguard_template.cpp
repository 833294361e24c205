#include "engine/vpn/profile_file.h"
#include "engine/vpn/tunnel_control.h"
#include "engine/vpn/wireguard_profile.h"

namespace q72 {

// The template stands in for a profile until an import or a WARP account
// replaces it; it holds no key, so it is never a usable profile. Whatever is
// already at the path (an empty file too) is kept. Created exclusively and
// without following a link, so a start never writes through a link that
// someone left at the path.
void TunnelControl::ensure_wireguard_template() {
  try {
    if (profile_entry_exists(deps_.profile_path)) return;
    create_profile_file_once(deps_.profile_path, join_profile_lines(wireguard_template_lines(), profile_eol()));
  } catch (...) {
  }
}

}  // namespace q72
