/*
 * Decides from argv[1] alone whether this process runs as the helper or starts normally.
 */
#include "app/shell/helper_dispatch.h"

#include <cstring>
#include <string>
#include <vector>

#include "q72_root_helper/cli/helper_main.h"

namespace q72 {

std::optional<int> dispatch_helper_mode(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr || std::strcmp(argv[1], ROOT_HELPER_FLAG) != 0) return std::nullopt;
  std::vector<std::string> args;
  args.emplace_back(argv[0] ? argv[0] : "");
  // Starting at 2 skips the flag: {prog, flag, a} becomes {prog, a}.
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return root_helper_main(std::move(args));
}

}  // namespace q72
