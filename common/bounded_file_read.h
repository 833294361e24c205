#pragma once
// Reading a whole file that must be small: the tunnel profile, the settings
// file. Only a regular file is read; a FIFO, a device or a directory is
// refused without blocking, and more than the limit is never kept.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace q72 {

struct BoundedFileRead {
  enum class Failure {
    None,
    Open,        // open() failed: error_number says why
    Stat,        // fstat() failed
    Directory,   // a directory was opened
    NotRegular,  // a FIFO, a device, a socket
    TooLarge,    // more than the limit, by its size or by what was read
    Read,        // read() failed
  };
  Failure failure = Failure::None;
  int error_number = 0;  // for Open, Stat and Read
  std::string data;      // the whole file when failure is None
  explicit operator bool() const { return failure == Failure::None; }
};

// Opens `path` (following links) without blocking and reads it whole when it
// is a regular file of at most `max_bytes`; at most one byte past the limit
// is read.
BoundedFileRead read_bounded_file(const std::filesystem::path& path, std::size_t max_bytes);

// Why a read failed, for the user's message: the system's text for an error
// number (a directory reads as EISDIR), "dosya N bayttan büyük" for a file
// over `max_bytes`, `not_regular` for anything else that is no regular file.
std::string bounded_read_failure_text(const BoundedFileRead& r, std::size_t max_bytes, std::string_view not_regular);

}  // namespace q72
