#pragma once
// The helper's command line: one action and its options, in either
// "--opt value" or "--opt=value" form, in any order; the last value counts.
// The names of actions and options are those of common/helper_protocol.h.
#include <string>
#include <vector>

#include "common/helper_protocol.h"
#include "q72_root_helper/base/helper_constants.h"

namespace q72::root_helper {

struct HelperArgs {
  std::string action;
  std::string iface = DEFAULT_IFACE;
  int mtu = 1280;
  bool enable = false;
  bool disable = false;
  std::string wg_action = WG_ACTION_UP;
  std::string conf;
  std::string split_ips;
};

struct ParsedCommandLine {
  enum class Kind { Run, Help, Refused };
  Kind kind = Kind::Refused;
  HelperArgs args;
  std::string error;  // why it was refused
};

// `args` are the arguments after the program path.
ParsedCommandLine parse_helper_args(const std::vector<std::string>& args);

std::string helper_usage(const std::string& prog);  // one line, with its line feed
std::string helper_help(const std::string& prog);

// The pieces of a --split-ips text cut at every comma; pieces that are empty
// or only white space are dropped, the others kept exactly as written.
std::vector<std::string> split_ip_list(const std::string& text);

}  // namespace q72::root_helper
