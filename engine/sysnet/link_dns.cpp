#include "engine/sysnet/link_dns.h"

#include <fstream>
#include <string_view>

#include "common/text_util.h"

namespace q72 {
namespace {

// A resolver file is a few lines; anything near this size is not one.
constexpr std::size_t MAX_RESOLV_CONF_BYTES = 1 << 20;

}  // namespace

std::vector<std::string> _link_dns_servers_from(const std::filesystem::path& resolv_conf) {
  try {
    std::ifstream in(resolv_conf, std::ios::binary);
    if (!in) return {};
    std::vector<std::string> out;
    std::size_t total = 0;
    std::string line;
    while (std::getline(in, line)) {
      total += line.size() + 1;
      if (total > MAX_RESOLV_CONF_BYTES) return {};
      if (!std::string_view(line).starts_with("nameserver ")) continue;
      const auto fields = split_whitespace(line);
      if (fields.size() < 2) return {};
      const std::string& addr = fields[1];
      if (addr.find(':') != std::string::npos || addr.starts_with("127.")) continue;
      out.push_back(addr);
    }
    if (in.bad()) return {};
    return out;
  } catch (...) {
    return {};
  }
}

std::vector<std::string> _link_dns_servers() { return _link_dns_servers_from(LINK_RESOLV_CONF); }

}  // namespace q72
