#include "engine/filter/rule_file_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/text_util.h"

namespace q72 {
namespace {

constexpr size_t CHUNK = 64 * 1024;

class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Bytes read, 0 at the end, -1 on an error.
  ssize_t read(char* buf, size_t n) {
    for (;;) {
      const ssize_t r = ::read(fd_, buf, n);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }

 private:
  int fd_;
};

}  // namespace

void RuleLineSplitter::feed(std::string_view bytes) {
  // Plain pointer loops: this runs once per byte of every rule file, and stays
  // quick in unoptimised test builds too.
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const char* eol = p;
    while (eol < end && *eol != '\n' && *eol != '\r') ++eol;
    if (eol == end) {
      pending_.append(p, static_cast<size_t>(end - p));
      return;
    }
    // A CR LF pair gives an empty line between CR and LF, which is skipped
    // like every empty line, so a pair split across chunks needs no state.
    if (pending_.empty()) {
      emit(std::string_view(p, static_cast<size_t>(eol - p)));
    } else {
      pending_.append(p, static_cast<size_t>(eol - p));
      emit(pending_);
      pending_.clear();
    }
    p = eol + 1;
  }
}

void RuleLineSplitter::finish() {
  if (!pending_.empty()) emit(pending_);
  pending_.clear();
}

void RuleLineSplitter::emit(std::string_view line) {
  bool has_high = false;
  bool has_upper = false;
  for (const char *c = line.data(), *end = c + line.size(); c < end; ++c) {
    has_high |= static_cast<unsigned char>(*c) >= 0x80;
    has_upper |= *c >= 'A' && *c <= 'Z';
  }
  if (has_high && !is_valid_utf8(line)) {
    scratch_ = utf8_drop_invalid(line);
    line = scratch_;
  }
  line = trim_view(line);
  if (line.empty() || line.front() == '#') return;
  if (has_upper) {
    scratch_ = to_lower_ascii(line);
    line = scratch_;
  }
  sink_(line);
}

bool read_gzip_rule_file(const std::filesystem::path& path, const RuleLineSink& sink) {
  FileReader file(path);
  if (!file.ok()) return false;
  z_stream zs{};
  // 16 + MAX_WBITS: gzip only. zlib's gz* calls would pass plain text through
  // as if it were decompressed; a file that is not gzip must give nothing.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  struct ZEnd {
    z_stream* z;
    ~ZEnd() { inflateEnd(z); }
  } zend{&zs};

  RuleLineSplitter splitter(sink);
  auto in = std::make_unique<char[]>(CHUNK);
  auto out = std::make_unique<char[]>(CHUNK);
  bool in_member = false;  // inside a gzip member that has not ended yet
  for (;;) {
    const ssize_t got = file.read(in.get(), CHUNK);
    if (got < 0) {
      splitter.abandon();
      return false;
    }
    if (got == 0) break;
    zs.next_in = reinterpret_cast<Bytef*>(in.get());
    zs.avail_in = static_cast<uInt>(got);
    do {
      if (zs.avail_in > 0) in_member = true;
      zs.next_out = reinterpret_cast<Bytef*>(out.get());
      zs.avail_out = static_cast<uInt>(CHUNK);
      const int rc = inflate(&zs, Z_NO_FLUSH);
      splitter.feed(std::string_view(out.get(), CHUNK - zs.avail_out));
      if (rc == Z_STREAM_END) {
        // Concatenated members read as one stream, as gzip(1) does.
        in_member = false;
        if (inflateReset(&zs) != Z_OK) {
          splitter.abandon();
          return false;
        }
        continue;
      }
      if (rc == Z_BUF_ERROR) break;  // needs more input
      if (rc != Z_OK) {
        splitter.abandon();
        return false;
      }
    } while (zs.avail_in > 0 || zs.avail_out == 0);
  }
  // Input ended with a member still open: the stream was cut off.
  if (in_member) {
    splitter.abandon();
    return false;
  }
  splitter.finish();
  return true;
}

bool read_text_rule_file(const std::filesystem::path& path, const RuleLineSink& sink) {
  FileReader file(path);
  if (!file.ok()) return false;
  RuleLineSplitter splitter(sink);
  auto buf = std::make_unique<char[]>(CHUNK);
  for (;;) {
    const ssize_t got = file.read(buf.get(), CHUNK);
    if (got < 0) {
      splitter.abandon();
      return false;
    }
    if (got == 0) break;
    splitter.feed(std::string_view(buf.get(), static_cast<size_t>(got)));
  }
  splitter.finish();
  return true;
}

}  // namespace q72
