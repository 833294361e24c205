#pragma once
// Start-up flags that skip the single-instance check on Windows. Only
// ROOT_HELPER_FLAG means anything elsewhere (helper mode); the others only
// let a second copy start so that its own probe of the running one decides.
#include <array>
#include <cstddef>
#include <string_view>

#include "common/helper_protocol.h"

namespace q72::launcher {

inline constexpr std::array<std::string_view, 9> BYPASS_FLAGS = {
    "--q72-elevated-task", ROOT_HELPER_FLAG, "--service",
    "--install-service",   "--uninstall-service", "--status",
    "--headless",          "--self-test",         "--screenshot",
};

// The first flag of BYPASS_FLAGS, in table order, that occurs anywhere in the
// whole command line (a case-sensitive substring test, so the program path and
// longer arguments count too); empty when none does. Works on the UTF-16 line
// Windows hands out as well as on 8-bit text: the flags are plain ASCII.
template <class CharT>
std::string_view find_bypass_flag(std::basic_string_view<CharT> command_line) {
  for (std::string_view flag : BYPASS_FLAGS) {
    if (flag.size() > command_line.size()) continue;
    for (std::size_t at = 0; at + flag.size() <= command_line.size(); ++at) {
      std::size_t i = 0;
      while (i < flag.size() && command_line[at + i] == static_cast<CharT>(flag[i])) ++i;
      if (i == flag.size()) return flag;
    }
  }
  return {};
}

}  // namespace q72::launcher
