#pragma once
// Writing a whole buffer to a descriptor, across short writes and signals.
#include <string_view>

namespace q72 {

// Writes all of `data` to `fd`. False when a write failed (EPIPE, ENOSPC ...)
// with errno telling why; a write that wrote nothing reads as EIO.
bool write_all(int fd, std::string_view data);

}  // namespace q72
