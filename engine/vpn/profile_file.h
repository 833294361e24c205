#pragma once
// Reading and replacing the tunnel profile file. It holds a private key, so
// it is never written in place: a new file, mode 0600 from its creation,
// takes the old one's name only once it is complete. A failed write leaves
// the previous profile whole.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace q72 {

// What went wrong with the file, in words fit for the user's message; never
// the file's content.
class ProfileFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when `p` names something (a link is followed: a dangling one names
// nothing).
bool profile_entry_exists(const std::filesystem::path& p);

// The bytes of a regular file of at most `max_bytes`. A FIFO, a device or a
// directory is refused without blocking. Throws ProfileFileError.
std::string read_profile_bytes(const std::filesystem::path& p, size_t max_bytes);

// Replaces `p` with `content`: a temporary file beside it (0600), written
// whole and synced, then renamed over `p`. Throws ProfileFileError; the
// temporary file is gone then and `p` is as it was.
void replace_profile_file(const std::filesystem::path& p, std::string_view content);

// Writes `content` to `p` only when nothing is there; never replaces
// anything. False when it did not write (something was there, or any error).
bool create_profile_file_once(const std::filesystem::path& p, std::string_view content);

}  // namespace q72
