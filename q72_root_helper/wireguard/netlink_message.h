#pragma once
// Framing of the helper's generic-netlink messages: the 16-byte netlink
// header, the 4-byte generic-netlink header and the attributes behind them.
// Every integer is in host byte order, as the kernel expects. No socket here:
// these are pure functions over byte strings.
#include <linux/genetlink.h>
#include <linux/netlink.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace q72::root_helper {

// Raw bytes of a message or an attribute.
using Bytes = std::string;

// The header sizes, flags and message types are the kernel's own
// (<linux/netlink.h>, <linux/genetlink.h>); only the version our requests
// carry in the generic-netlink header is ours.
inline constexpr uint8_t GENL_VERSION = 1;

// One attribute: length (4 + payload, fill not counted), type (with the
// nested flag when asked), payload, zero fill to a multiple of 4. A type or
// length outside 0..65535 throws std::out_of_range; nothing is cut to fit.
Bytes nla(long long attr_type, std::string_view payload, bool nested = false);

struct NlAttr {
  uint16_t type;             // flags already masked off
  std::string_view payload;  // a view into the walked buffer, fill excluded
};

// The attributes of a buffer, one after the other, read only as far as the
// caller iterates. The walk ends quietly at a header shorter than 4 bytes or
// one whose length is below 4 or runs past the buffer; it never throws. The
// payload views must not outlive the buffer.
class NlaRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = NlAttr;
    using difference_type = std::ptrdiff_t;
    using pointer = const NlAttr*;
    using reference = const NlAttr&;

    iterator() = default;  // the end
    iterator(std::string_view buf, size_t offset);
    reference operator*() const { return current_; }
    pointer operator->() const { return &current_; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(const iterator& o) const { return done_ == o.done_ && (done_ || offset_ == o.offset_); }

   private:
    void read_at(size_t offset);
    std::string_view buf_;
    size_t offset_ = 0;
    NlAttr current_{0, {}};
    bool done_ = true;
  };

  explicit NlaRange(std::string_view buf) : buf_(buf) {}
  iterator begin() const { return iterator(buf_, 0); }
  iterator end() const { return iterator(); }

 private:
  std::string_view buf_;
};

NlaRange iter_nlas(std::string_view buf);

// A whole request: netlink header (length, type, flags, sequence, port id 0),
// generic-netlink header (command, version 1, reserved 0), then `attrs`.
// A type outside 0..65535 throws std::out_of_range.
Bytes genl_request(long long msg_type, uint16_t flags, uint32_t sequence, uint8_t command, std::string_view attrs);

void put_u8(Bytes& out, uint8_t v);
void put_u16(Bytes& out, uint16_t v);
void put_u32(Bytes& out, uint32_t v);
Bytes u16_bytes(uint16_t v);
Bytes u32_bytes(uint32_t v);

// Host-order reads; the caller makes sure the bytes are there.
uint16_t read_u16(std::string_view b, size_t off);
uint32_t read_u32(std::string_view b, size_t off);
int32_t read_i32(std::string_view b, size_t off);
int64_t read_i64(std::string_view b, size_t off);
uint64_t read_u64(std::string_view b, size_t off);

}  // namespace q72::root_helper
