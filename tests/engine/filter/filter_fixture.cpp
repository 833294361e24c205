/*
 * Builds gzip data in memory for rule files and copies a compact name set into an ordered one, so
 * tests can compare whole sets.
 */
#include "tests/engine/filter/filter_fixture.h"

#include <zlib.h>

#include <stdexcept>

namespace q72test {

std::string gzip_bytes(const std::string& text) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // The buffer has deflateBound's size, so one Z_FINISH call must reach the end of the stream.
  const int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

std::set<std::string> names_of(const q72::DomainSet& set) {
  std::set<std::string> out;
  set.for_each([&out](std::string_view n) { out.emplace(n); });
  return out;
}

}  // namespace q72test
