#include "q72_root_helper/wireguard/tunnel_table.h"

#include "common/text_util.h"
#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/run_cmd.h"

namespace q72::root_helper {

std::string route_device(const std::string& route_line) {
  const auto words = split_whitespace(route_line);
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "dev") return words[i + 1];
  return {};
}

std::string foreign_tunnel_table_route(const std::string& iface) {
  // A table nobody has used yet is an error to `ip`; that is the free case.
  const CmdResult shown = run_cmd({"ip", "-4", "route", "show", "table", WG_TABLE_ID});
  if (shown.rc != 0) return {};
  for (const auto& line : split_lines(shown.out)) {
    const std::string route = trim(line);
    if (!route.empty() && route_device(route) != iface) return route;
  }
  return {};
}

}  // namespace q72::root_helper
