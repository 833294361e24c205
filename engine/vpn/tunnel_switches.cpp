/*
 * Switches the tunnel and the kill switch through the root helper and turns its exit code and
 * output into state, settings and a message for the user. Both switches build a command line, run
 * it, parse stdout as one JSON object and judge it together with the exit code; on success they
 * update the atomic, save the setting and notify the listeners. Turning the tunnel on without a
 * custom file first needs a readable stored profile, and registers with WARP when that profile is
 * not usable. The parsing, judging and message functions touch no member state, so their outcome
 * depends on their arguments alone.
 */
#include "engine/vpn/tunnel_switches.h"

#include <exception>

#include "common/helper_protocol.h"
#include "common/text_util.h"
#include "engine/core/change_listeners.h"
#include "engine/core/json_values.h"
#include "engine/core/settings_schema.h"
#include "engine/sysnet/host_network.h"
#include "engine/vpn/profile_file.h"
#include "engine/vpn/tunnel_control.h"

namespace q72 {
namespace {

// A present value that is not false, null, 0, "" or an empty container.
const Json* truthy_member(const Json& obj, const char* key) {
  // The returned pointer points into obj and is good only while obj lives unchanged.
  auto it = obj.find(key);
  if (it == obj.end() || !json_truth(*it)) return nullptr;
  return &*it;
}

// Blank lines are passed over: "\n  \nfailed\nmore" gives "failed"; text with nothing but blanks
// gives an empty string.
std::string first_line(const std::string& text) {
  for (const auto& line : split_lines(text))
    if (!trim(line).empty()) return trim(line);
  return {};
}

// The first step of a helper result whose `rc` is not 0, as one line
// (failed_step_line); empty when the result records no failed step.
std::string failed_helper_step(const Json& parsed) {
  const auto logs = parsed.find(RESULT_LOGS);
  if (logs == parsed.end() || !logs->is_array()) return {};
  for (const Json& rec : *logs) {
    if (!rec.is_object()) continue;
    const auto rc = rec.find(LOG_RECORD_RC);
    // A record without an integer rc counts as no failure. With rc values 0, 2, 1 the record with
    // 2 is reported, as the first that failed.
    if (rc == rec.end() || !rc->is_number_integer() || rc->get<long long>() == 0) continue;
    // A missing or non-string field reads as empty, because get<std::string> would throw on
    // another type.
    auto text = [&rec](const char* key) {
      const auto it = rec.find(key);
      return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return failed_step_line(text(LOG_RECORD_CMD), text(LOG_RECORD_STDERR), text(LOG_RECORD_STDOUT));
  }
  return {};
}

}  // namespace

Json parse_helper_result(std::string_view stdout_text) {
  // Every outcome is an object, so callers can search it without checking its type. Empty stdout,
  // broken JSON, an array or extra text around the object all give an empty one, which the judges
  // below take as "no result".
  if (stdout_text.empty()) return Json::object();
  Json doc = Json::parse(stdout_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Json::object();
  return doc;
}

std::string json_display_text(const Json& v) {
  // A string is shown without JSON quotes; other values are dumped compactly, so the number 1420
  // reads 1420. The replace handler matters for invalid UTF-8 inside nested strings, on which the
  // default one throws.
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool wireguard_run_succeeded(int returncode, const Json& parsed) {
  if (returncode != 0) return false;
  // Exit code 0 with no result is a success, but once there is a result it must carry a boolean ok
  // that is true: a result without ok is a failure here, unlike for the kill switch.
  if (parsed.empty()) return true;
  auto it = parsed.find(RESULT_OK);
  return it != parsed.end() && it->is_boolean() && it->get<bool>();
}

std::string wireguard_success_message(bool enable, const Json& parsed, int current_mtu) {
  const Json* ep = truthy_member(parsed, RESULT_ENDPOINT);
  const std::string ep_str = ep ? " • Uç Nokta: " + json_display_text(*ep) : "";
  auto mtu = parsed.find(RESULT_MTU);
  // The MTU the helper reports wins over the host's current one, which only fills in when the
  // result has none.
  const std::string mtu_text = mtu != parsed.end() ? json_display_text(*mtu) : std::to_string(current_mtu);
  return "WireGuard çekirdek tüneli (q72wg0, MTU=" + mtu_text + ep_str + ") " +
         (enable ? "aktif edildi" : "kapatıldı") + (enable ? " (E-Posta portları doğrudan geçişte)" : "") + ".";
}

std::string wireguard_failure_message(int returncode, const Json& parsed, const std::string& stderr_text,
                                      const std::string& stdout_text) {
  // The first source with text wins: the result's error, stderr, raw stdout, then a fixed phrase.
  // The error is used whatever the exit code was.
  std::string err;
  if (const Json* e = truthy_member(parsed, RESULT_ERROR)) err = json_display_text(*e);
  if (err.empty()) err = stderr_text;
  if (err.empty()) err = stdout_text;
  if (err.empty()) err = "Bilinmeyen hata";
  return "WireGuard işlemi tamamlanamadı (Kod: " + std::to_string(returncode) + ").\nDetay: " + err;
}

std::string killswitch_success_message(bool enable) {
  return std::string("Kill Switch (iptables sızıntı koruması) ") +
         (enable ? "devreye alındı." : "devre dışı bırakıldı.");
}

bool killswitch_run_succeeded(int returncode, const Json& parsed) {
  if (returncode != 0) return false;
  auto it = parsed.find(RESULT_OK);
  // Only a boolean false fails a run that exited with 0; a missing ok, or no result at all,
  // passes.
  return !(it != parsed.end() && it->is_boolean() && !it->get<bool>());
}

std::string killswitch_failure_message(int returncode, const Json& parsed, const std::string& stderr_text,
                                       const std::string& stdout_text) {
  std::string detail;
  // The result's error is consulted only for a run that exited with 0 and was refused. Exit code 1
  // with empty stderr and steps of rc 0 and 2 goes on to the line of the step with 2.
  if (returncode == 0) {
    if (const Json* e = truthy_member(parsed, RESULT_ERROR)) detail = json_display_text(*e);
  }
  if (detail.empty()) detail = stderr_text;
  // The result line holds every step the helper ran, kilobytes of them: the
  // user is told the one that failed, never the whole line.
  if (detail.empty() && !parsed.empty()) {
    detail = failed_helper_step(parsed);
    if (detail.empty()) detail = "Bilinmeyen hata";
  }
  // Still empty here means that stdout held no usable JSON object, so its raw text is what is left
  // to show.
  if (detail.empty()) detail = stdout_text;
  return "Kill Switch komutu başarısız oldu (Kod: " + std::to_string(returncode) + ").\nDetay: " + first_line(detail);
}

// ---- The switches ------------------------------------------------------------

std::string TunnelControl::split_tunnel_ips_arg() {
  // Entries a and b give "a,b"; an empty list gives an empty value, which is still passed after
  // its option.
  return join(config_.get(setting::SPLIT_TUNNEL_IPS), ",");
}

ActionResult TunnelControl::toggle_wireguard(bool enable, const std::string& custom_conf) {
  try {
    // Taking the tunnel down skips this check, so an unreadable profile cannot keep it up. A
    // custom file skips it too, and the stored profile is then not used.
    if (enable && custom_conf.empty()) {
      std::string read_error;
      const auto info = read_wireguard_profile_info(&read_error);
      // A profile that cannot be read is not replaced by a new account: it
      // may be the user's own, and the read error says what to fix.
      if (!info) return {false, "WireGuard profili okunamadı: " + read_error};
      if (!info->is_valid()) {
        ActionResult warp = provision_cloudflare_warp();
        // Leaves before the helper runs, with state and settings as they were.
        if (!warp.ok) return warp;
      }
    }
    std::string conf_to_use = custom_conf;
    // The path stays empty when nothing is stored, which can happen on the way down.
    if (conf_to_use.empty() && profile_entry_exists(deps_.profile_path)) conf_to_use = deps_.profile_path.string();
    const std::string action_str = enable ? WG_ACTION_UP : WG_ACTION_DOWN;

    std::vector<std::string> cmd = deps_.root_helper_cmd;
    cmd.insert(cmd.end(), {HELPER_ACTION_WIREGUARD, HELPER_OPT_WG_ACTION, action_str, HELPER_OPT_MTU,
                           std::to_string(host_.current_mtu()), HELPER_OPT_CONF, conf_to_use, HELPER_OPT_SPLIT_IPS,
                           split_tunnel_ips_arg()});
    const CommandExecLog log = deps_.run_root_helper(
        std::string("WireGuard Tünel (") + (enable ? "UP" : "DOWN") + ")", cmd, WIREGUARD_HELPER_TIMEOUT_S);
    const Json parsed = parse_helper_result(log.stdout_text);

    if (wireguard_run_succeeded(log.returncode, parsed)) {
      // State and setting are in place and the caches emptied before the listeners are told, so
      // one that reads them back sees the new state.
      wireguard_active_ = enable;
      config_.set(setting::WIREGUARD_ENABLED, enable);
      config_.save();
      flush_dns_caches();
      listeners_.notify();
      return {true, wireguard_success_message(enable, parsed, host_.current_mtu())};
    }
    // A failed start is recorded as off. A failed stop changes nothing, since the tunnel may still
    // be up.
    if (enable) {
      wireguard_active_ = false;
      config_.set(setting::WIREGUARD_ENABLED, false);
      config_.save();
      listeners_.notify();
    }
    return {false, wireguard_failure_message(log.returncode, parsed, log.stderr_text, log.stdout_text)};
  } catch (const std::exception& e) {
    return {false, std::string("WireGuard işlemi tamamlanamadı.\nDetay: ") + e.what()};
  } catch (...) {
    return {false, "WireGuard işlemi tamamlanamadı.\nDetay: Bilinmeyen hata"};
  }
}

ActionResult TunnelControl::toggle_killswitch(bool enable) {
  try {
    std::vector<std::string> cmd = deps_.root_helper_cmd;
    cmd.insert(cmd.end(), {HELPER_ACTION_KILLSWITCH, enable ? HELPER_OPT_ENABLE : HELPER_OPT_DISABLE,
                           HELPER_OPT_SPLIT_IPS, split_tunnel_ips_arg()});
    const CommandExecLog log = deps_.run_root_helper(std::string("Kill Switch (") + (enable ? "AÇ" : "KAPAT") + ")",
                                                     cmd, KILLSWITCH_HELPER_TIMEOUT_S);
    // The exit code alone would call a refused switch (the helper exits with
    // 0 after printing ok false, e.g. for a bad split-tunnel entry) engaged
    // while no rule stands; an explicit ok false is a failure too.
    const Json parsed = parse_helper_result(log.stdout_text);
    if (!killswitch_run_succeeded(log.returncode, parsed))
      return {false, killswitch_failure_message(log.returncode, parsed, log.stderr_text, log.stdout_text)};
    // Reached only after a successful run: a failure in either direction returns above and keeps
    // the last confirmed state in memory and in the settings.
    killswitch_active_ = enable;
    config_.set(setting::KILLSWITCH_ENABLED, enable);
    config_.save();
    listeners_.notify();
    return {true, killswitch_success_message(enable)};
  } catch (const std::exception& e) {
    return {false, std::string("Kill Switch komutu başarısız oldu.\nDetay: ") + e.what()};
  } catch (...) {
    return {false, "Kill Switch komutu başarısız oldu.\nDetay: Bilinmeyen hata"};
  }
}

}  // namespace q72
