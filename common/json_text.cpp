/*
 * Serialises a JSON tree to one line by recursive descent. append_value picks the form by type and
 * calls itself for members and elements, while append_string quotes keys and string values alike.
 * Everything is appended to the one string that json_text owns.
 */
#include "common/json_text.h"

#include <cstdio>

#include "common/text_util.h"

namespace q72 {
namespace {

void append_string(std::string& out, const std::string& raw) {
  // A stray byte from an argument or a name must not break the line's
  // encoding; nlohmann would throw on it.
  const std::string s = utf8_sanitize(raw);
  out += '"';
  for (char ch : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall under the control
    // character test below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_value(std::string& out, const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        append_string(out, it.key());
        out += ": ";
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        append_value(out, e);
      }
      out += ']';
      return;
    }
    case T::string: append_string(out, v.get_ref<const std::string&>()); return;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case T::null:
    case T::discarded: out += "null"; return;
    // Numbers hold no separators, so dump() suits them; it writes a non-finite float as null.
    default: out += v.dump(); return;  // numbers
  }
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace q72
