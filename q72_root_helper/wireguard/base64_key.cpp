#include "q72_root_helper/wireguard/base64_key.h"

namespace q72::root_helper {
namespace {

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string decode_base64_lenient(std::string_view text) {
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) throw Base64Error("Base64 metni yalnızca ASCII karakter içermeli");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  int quad_pos = 0;  // sextets taken in the current group of four
  int pads = 0;
  unsigned left = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '=') {
      // Fill only ends the data once it completes a group of at least two
      // sextets; a stray "=" elsewhere is skipped like any other character.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
      continue;
    }
    const int v = sextet(c);
    if (v < 0) continue;
    pads = 0;
    switch (quad_pos) {
      case 0:
        left = static_cast<unsigned>(v);
        quad_pos = 1;
        break;
      case 1:
        out.push_back(static_cast<char>((left << 2) | (static_cast<unsigned>(v) >> 4)));
        left = static_cast<unsigned>(v) & 0x0F;
        quad_pos = 2;
        break;
      case 2:
        out.push_back(static_cast<char>((left << 4) | (static_cast<unsigned>(v) >> 2)));
        left = static_cast<unsigned>(v) & 0x03;
        quad_pos = 3;
        break;
      default:
        out.push_back(static_cast<char>((left << 6) | static_cast<unsigned>(v)));
        quad_pos = 0;
        break;
    }
  }
  if (quad_pos == 1) throw Base64Error("Base64 metninde fazladan tek karakter var");
  if (quad_pos != 0) throw Base64Error("Base64 dolgusu eksik");
  return out;
}

}  // namespace q72::root_helper
