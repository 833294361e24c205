// libFuzzer target: any bytes as a tunnel profile. The reader must neither
// crash nor hand the tunnel manager a value it promises never to produce.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text_util.h"
#include "q72_root_helper/wireguard/wg_conf.h"

namespace {

void check_list(const std::vector<std::string>& list) {
  for (const auto& e : list)
    if (e.empty() || q72::trim(e) != e || e.find(',') != std::string::npos) __builtin_trap();
}

void check_text(const std::string& s) {
  if (q72::trim(s) != s || s.find('#') != std::string::npos || !q72::is_valid_utf8(s)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto conf =
      q72::root_helper::parse_wg_conf_text(std::string_view(reinterpret_cast<const char*>(data), size));
  check_list(conf.addresses);
  check_list(conf.allowed_ips);
  for (const auto* s : {&conf.private_key, &conf.peer_public_key, &conf.preshared_key, &conf.endpoint}) check_text(*s);
  if (conf.mtu < 0 || conf.keepalive < 0) __builtin_trap();
  return 0;
}
