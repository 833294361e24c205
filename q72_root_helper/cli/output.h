#pragma once
// Unbuffered writes to the helper's standard streams, so a closed reader is
// noticed at the line that could not be delivered.
#include <string_view>

#include "common/fd_write.h"

namespace q72::root_helper {

// False when the write failed (EPIPE ...).
inline bool write_stdout(std::string_view text) { return write_all(1, text); }
inline bool write_stderr(std::string_view text) { return write_all(2, text); }

}  // namespace q72::root_helper
