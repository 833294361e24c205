/*
 * Reads, describes and imports the stored WireGuard profile. A stored file and a file to import go
 * through the same chain: a bounded read, the dropping of invalid UTF-8, then
 * describe_wireguard_profile with the host's current MTU. An import finishes its checks in memory
 * before it takes the write lock and replaces the profile, then reads the stored copy back to word
 * its message.
 */
#include <exception>

#include "common/text_util.h"
#include "engine/core/change_listeners.h"
#include "engine/sysnet/host_network.h"
#include "engine/vpn/profile_file.h"
#include "engine/vpn/tunnel_control.h"
#include "engine/vpn/wireguard_profile.h"

namespace q72 {
namespace {

// Import reading: CR LF and lone CR are plain line breaks, so the stored copy
// gets the platform's line end throughout.
std::string text_mode_lines(std::string_view text, std::string_view eol) {
  // "a\r\nb\rc\n" with eol "\n" becomes "a\nb\nc\n".
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // Skipping the LF makes a CR LF pair one break instead of two; the bounds test covers a CR
      // that is the last byte.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += eol;
    } else if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view TunnelControl::profile_eol() const { return deps_.platform == Platform::Windows ? "\r\n" : "\n"; }

std::optional<WireGuardProfileInfo> TunnelControl::read_wireguard_profile_info(std::string* error) {
  try {
    // A missing file is a value, not a failure: toggle_wireguard may go on to provision a profile
    // for it, while nullopt makes it stop.
    if (!profile_entry_exists(deps_.profile_path)) return describe_wireguard_profile("", host_.current_mtu());
    const std::string txt = utf8_drop_invalid(read_profile_bytes(deps_.profile_path, WG_PROFILE_MAX_BYTES));
    return describe_wireguard_profile(txt, host_.current_mtu());
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (...) {
    if (error) *error = "bilinmeyen hata";
  }
  return std::nullopt;
}

WireGuardProfileInfo TunnelControl::get_wireguard_profile_info() {
  // The error text is dropped, so an unreadable file and a missing one look alike to callers of
  // this method.
  if (auto info = read_wireguard_profile_info(nullptr)) return *info;
  return describe_wireguard_profile("", host_.current_mtu());
}

bool TunnelControl::has_valid_wireguard_conf() { return get_wireguard_profile_info().is_valid(); }

ActionResult TunnelControl::import_wireguard_conf(const std::string& src_path) {
  try {
    if (src_path.empty() || !profile_entry_exists(src_path))
      return {false, "Seçilen WireGuard yapılandırma dosyası bulunamadı."};
    std::string content;
    try {
      // Line ends become "\n" for the checks; the platform's own are put in when the text is
      // written.
      content = text_mode_lines(utf8_drop_invalid(read_profile_bytes(src_path, WG_PROFILE_MAX_BYTES)), "\n");
    } catch (const std::exception& e) {
      return {false, std::string("WireGuard yapılandırma dosyası okunamadı: ") + e.what()};
    }
    // The words alone would let a file the tunnel cannot use replace a
    // working profile: it must be usable by the tunnel's own rule.
    if (!passes_profile_word_check(content) || !describe_wireguard_profile(content, host_.current_mtu()).is_valid())
      return {false,
              "Dosyada geçerli [Interface] (PrivateKey, Address) ve [Peer] (PublicKey, Endpoint) alanları yok."};
    try {
      // The lock ends with this inner block, before the log and listener callbacks run: the mutex
      // is not recursive, so a callback that came back to import would deadlock.
      std::lock_guard lk(profile_write_mu_);
      replace_profile_file(deps_.profile_path, text_mode_lines(content, profile_eol()));
    } catch (const std::exception& e) {
      return {false, std::string("WireGuard profili kaydedilemedi: ") + e.what()};
    }
    const WireGuardProfileInfo info = get_wireguard_profile_info();
    // Only the kind and the endpoint reach the log; the key stays in the file.
    deps_.log_command("WireGuard Profili İçe Aktar",
                      {"echo", printable_arg(info.kind + " (" + info.endpoint + ") içe aktarıldı.")});
    listeners_.notify();
    return {true, "WireGuard profili başarıyla içe aktarıldı.\nTür: " + info.kind + " • Uç Nokta: " + info.endpoint};
  } catch (const std::exception& e) {
    return {false, std::string("WireGuard profili içe aktarılamadı: ") + e.what()};
  } catch (...) {
    return {false, "WireGuard profili içe aktarılamadı: bilinmeyen hata"};
  }
}

}  // namespace q72
