/*
 * Builds and walks netlink messages as byte strings. The writers append host-order integers to a
 * growing string; nla() uses them to frame one attribute and genl_request() to put both headers
 * before attributes the caller has already joined. Reading goes the other way: iter_nlas() gives a
 * range whose iterator parses one header at a time through read_at() and hands out views into the
 * caller's buffer.
 */
#include "q72_root_helper/wireguard/netlink_message.h"

#include <cstring>
#include <stdexcept>

namespace q72::root_helper {
namespace {

template <typename T>
void put(Bytes& out, T v) {
  char raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  out.append(raw, sizeof(T));
}

template <typename T>
T read(std::string_view b, size_t off) {
  // Copying the bytes avoids a misaligned load, as an offset in a message need not suit T. No
  // bounds are checked here: off + sizeof(T) must lie within b.
  T v;
  std::memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

constexpr size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

}  // namespace

void put_u8(Bytes& out, uint8_t v) { put(out, v); }
void put_u16(Bytes& out, uint16_t v) { put(out, v); }
void put_u32(Bytes& out, uint32_t v) { put(out, v); }
Bytes u16_bytes(uint16_t v) {
  Bytes b;
  put(b, v);
  return b;
}
Bytes u32_bytes(uint32_t v) {
  Bytes b;
  put(b, v);
  return b;
}

uint16_t read_u16(std::string_view b, size_t off) { return read<uint16_t>(b, off); }
uint32_t read_u32(std::string_view b, size_t off) { return read<uint32_t>(b, off); }
int32_t read_i32(std::string_view b, size_t off) { return read<int32_t>(b, off); }
int64_t read_i64(std::string_view b, size_t off) { return read<int64_t>(b, off); }
uint64_t read_u64(std::string_view b, size_t off) { return read<uint64_t>(b, off); }

Bytes nla(long long attr_type, std::string_view payload, bool nested) {
  if (attr_type < 0 || attr_type > 0xFFFF)
    throw std::out_of_range("netlink attribute type " + std::to_string(attr_type) + " does not fit 16 bits");
  // The 4 header bytes count in the 16-bit length, so the largest payload is 65531 bytes.
  if (payload.size() > 0xFFFF - NLA_HDRLEN)
    throw std::out_of_range("netlink attribute payload of " + std::to_string(payload.size()) +
                            " bytes does not fit its 16-bit length");
  uint16_t type = static_cast<uint16_t>(attr_type);
  if (nested) type |= NLA_F_NESTED;
  const size_t total = NLA_HDRLEN + payload.size();
  Bytes out;
  out.reserve(align4(total));
  // The length field leaves out the fill: a 5-byte payload writes 9 here, while the string grows
  // to 12 bytes.
  put_u16(out, static_cast<uint16_t>(total));
  put_u16(out, type);
  out.append(payload);
  out.append(align4(total) - total, '\0');
  return out;
}

NlaRange::iterator::iterator(std::string_view buf, size_t offset) : buf_(buf) { read_at(offset); }

void NlaRange::iterator::read_at(size_t offset) {
  // Set before any check, so that each early return leaves an iterator equal to end().
  done_ = true;
  // The offset is compared first because the unsigned subtraction would wrap. It can pass the end
  // when the last attribute comes without its fill.
  if (offset > buf_.size() || buf_.size() - offset < NLA_HDRLEN) return;
  const uint16_t len = read_u16(buf_, offset);
  const uint16_t type = read_u16(buf_, offset + 2);
  if (len < NLA_HDRLEN || len > buf_.size() - offset) return;
  offset_ = offset;
  current_ = NlAttr{static_cast<uint16_t>(type & NLA_TYPE_MASK), buf_.substr(offset + NLA_HDRLEN, len - NLA_HDRLEN)};
  done_ = false;
}

NlaRange::iterator& NlaRange::iterator::operator++() {
  // The step is rebuilt from the payload size: 5 bytes of payload give 9, rounded up to 12, where
  // the next header starts.
  if (!done_) read_at(offset_ + align4(NLA_HDRLEN + current_.payload.size()));
  return *this;
}

NlaRange iter_nlas(std::string_view buf) { return NlaRange(buf); }

Bytes genl_request(long long msg_type, uint16_t flags, uint32_t sequence, uint8_t command, std::string_view attrs) {
  if (msg_type < 0 || msg_type > 0xFFFF)
    throw std::out_of_range("netlink message type " + std::to_string(msg_type) + " does not fit 16 bits");
  Bytes out;
  out.reserve(NLMSG_HDRLEN + GENL_HDRLEN + attrs.size());
  // The total includes both headers, 16 + 4 bytes, so 12 bytes of attributes give 32.
  put_u32(out, static_cast<uint32_t>(NLMSG_HDRLEN + GENL_HDRLEN + attrs.size()));
  put_u16(out, static_cast<uint16_t>(msg_type));
  put_u16(out, flags);
  put_u32(out, sequence);
  put_u32(out, 0);
  put_u8(out, command);
  put_u8(out, GENL_VERSION);
  put_u16(out, 0);
  out.append(attrs);
  return out;
}

}  // namespace q72::root_helper
