#include "engine/monitor/unicode_case.h"

#include <cwctype>
#include <vector>

#ifndef _WIN32
#include <locale.h>
#include <wctype.h>
#endif

#include "common/text_util.h"

namespace q72 {
namespace {

std::vector<char32_t> decode(std::string_view raw) {
  const std::string s = utf8_sanitize(raw);
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    char32_t cp = b0;
    if (b0 >= 0xF0) {
      len = 4, cp = b0 & 0x07;
    } else if (b0 >= 0xE0) {
      len = 3, cp = b0 & 0x0F;
    } else if (b0 >= 0xC0) {
      len = 2, cp = b0 & 0x1F;
    }
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

#ifndef _WIN32
// The C.UTF-8 tables hold the whole Unicode case mapping and do not depend on
// the user's locale; made once, never freed (they live as long as the program).
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}
#endif

char32_t lower_one(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
#ifndef _WIN32
  if (locale_t loc = utf8_locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
  return cp;
#else
  return cp > 0xFFFF ? cp : static_cast<char32_t>(std::towlower(static_cast<wint_t>(cp)));
#endif
}

char32_t upper_one(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  // The four digraphs have a title form of their own between upper and lower.
  switch (cp) {
    case 0x01C4: case 0x01C5: case 0x01C6: return 0x01C5;
    case 0x01C7: case 0x01C8: case 0x01C9: return 0x01C8;
    case 0x01CA: case 0x01CB: case 0x01CC: return 0x01CB;
    case 0x01F1: case 0x01F2: case 0x01F3: return 0x01F2;
    default: break;
  }
#ifndef _WIN32
  if (locale_t loc = utf8_locale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
  return cp;
#else
  return cp > 0xFFFF ? cp : static_cast<char32_t>(std::towupper(static_cast<wint_t>(cp)));
#endif
}

void append_lower(char32_t cp, std::string& out) {
  // Capital I with dot above is the one letter whose lower form is two
  // characters: i and a combining dot.
  if (cp == 0x0130) {
    out += "i\xCC\x87";
    return;
  }
  encode(lower_one(cp), out);
}

}  // namespace

std::string to_lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : decode(s)) append_lower(cp, out);
  return out;
}

std::string capitalize_unicode(std::string_view s) {
  const std::vector<char32_t> cps = decode(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    if (i == 0) {
      encode(upper_one(cps[i]), out);
    } else {
      append_lower(cps[i], out);
    }
  }
  return out;
}

}  // namespace q72
