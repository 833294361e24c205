#pragma once
// Helper mode of the executable: ROOT_HELPER_FLAG (common/helper_protocol.h)
// as the very first argument turns this process into the privileged helper.
// Checked before any Qt or engine object exists; nothing of the interface is
// set up then.
#include <optional>

#include "common/helper_protocol.h"

namespace q72 {

// The helper's exit code when argv[1] is exactly the helper flag (the flag is
// dropped, the rest keeps its order); nullopt for a normal start.
std::optional<int> dispatch_helper_mode(int argc, char** argv);

}  // namespace q72
