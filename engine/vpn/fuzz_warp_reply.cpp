// libFuzzer target: any bytes as a WARP registration reply. The reader must
// either refuse with std::runtime_error or give values whose profile the
// engine reads back exactly: no value may add, hide or change a line.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "common/text_util.h"
#include "engine/vpn/warp_reply.h"
#include "engine/vpn/wireguard_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body = q72::utf8_drop_invalid(std::string_view(reinterpret_cast<const char*>(data), size));
  q72::WarpAccount acc;
  try {
    acc = q72::parse_warp_reply(body);
  } catch (const std::runtime_error&) {
    return 0;
  }
  const std::string priv = "YNXq1bOsm3xRl3dl4w6pJlyvyWtbrgQsQCN7K9WHrkE=";
  const std::string text = q72::join_profile_lines(q72::warp_profile_lines(priv, acc), "\n");
  if (q72::split_profile_lines(text).size() != 12) __builtin_trap();
  const auto info = q72::describe_wireguard_profile(text, 1420);
  if (!info.is_valid() || info.kind != q72::WG_KIND_WARP) __builtin_trap();
  if (info.endpoint != acc.endpoint || info.address != acc.address + "/32" || info.mtu != "1280") __builtin_trap();
  if (!q72::is_wireguard_key_b64(acc.peer_public_key)) __builtin_trap();
  return 0;
}
