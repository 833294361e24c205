#pragma once
// Replacing a file whole, so a reader never sees a cut-off copy.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace q72 {

// Writes `content` to a new file beside `path`, flushes it to disk and renames
// it over `path`. On failure `path` keeps its previous content (or stays
// absent), the new file is removed, and false is returned with the system's
// reason (strerror) in *error when given. The new file gets `mode`, not
// reduced by the umask.
bool replace_file_contents(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644,
                           std::string* error = nullptr);

}  // namespace q72
