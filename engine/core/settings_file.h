#pragma once
// Reading config.json, which anyone may have replaced by anything (a FIFO, a
// link to a device, a file nested without end), and keeping a copy of a file
// that cannot be used before the defaults are written over it.
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace q72 {

// Far above what the program writes (tens of kilobytes with long lists).
inline constexpr std::size_t SETTINGS_FILE_MAX_BYTES = 4u << 20;
// The program nests three levels; the writer recurses once per level.
inline constexpr int SETTINGS_MAX_DEPTH = 32;

struct SettingsFileRead {
  enum class Outcome {
    Missing,      // nothing at the path
    Loaded,       // `document` holds the file's top-level object
    Unusable,     // there is something, but it can never be read as settings
    Unreachable,  // a passing failure (permission, descriptors, I/O): the file may be fine
  };
  Outcome outcome = Outcome::Missing;
  nlohmann::ordered_json document;
  std::string reason;  // why, for Unusable and Unreachable
};

// Opens without blocking, accepts only a regular file of at most `max_bytes`
// whose JSON nests at most `max_depth` levels and is an object.
SettingsFileRead read_settings_file(const std::filesystem::path& file,
                                    std::size_t max_bytes = SETTINGS_FILE_MAX_BYTES,
                                    int max_depth = SETTINGS_MAX_DEPTH);

// Renames whatever is at `file` (a file, a link, a FIFO, a folder) to
// "<name>.bad-<local time>" beside it, never over an existing entry; a regular
// file gets mode 0600. Returns the new path, or nullopt with the system's
// reason in *error.
std::optional<std::filesystem::path> keep_bad_settings_copy(const std::filesystem::path& file, std::time_t now,
                                                            std::string* error);

}  // namespace q72
