/*
 * Turns command records into JSON and writes a JSON value as one line of text. append_value walks
 * the value recursively and sends keys and strings through append_string, which escapes them.
 * failed_step_text reads the same records to find the first failure.
 */
#include "q72_root_helper/cli/root_result.h"

#include <cstdio>

#include "common/text_util.h"

namespace q72::root_helper {
namespace {

void append_string(std::string& out, const std::string& raw) {
  // Outputs of commands are sanitised already; this keeps a stray byte from
  // an argument (a split entry, a name) from breaking the line's encoding.
  const std::string s = utf8_sanitize(raw);
  out += '"';
  for (char ch : s) {
    // Unsigned, because where char is signed a UTF-8 byte from 0x80 up would be negative and pass
    // the control character test below.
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

// Objects keep the order in which their keys were added.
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
    default: out += v.dump(); return;  // numbers
  }
}

}  // namespace

nlohmann::ordered_json record_to_json(const RootCommandRecord& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["cmd"] = r.cmd;
  j["rc"] = r.rc;
  j["stdout"] = r.stdout_text;
  j["stderr"] = r.stderr_text;
  return j;
}

nlohmann::ordered_json logs_to_json(const CommandLogs& logs) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& r : logs) arr.push_back(record_to_json(r));
  return arr;
}

// Looks from index `from` on and returns an empty string when nothing there failed.
std::string failed_step_text(const CommandLogs& logs, size_t from) {
  for (size_t i = from; i < logs.size(); ++i) {
    const RootCommandRecord& r = logs[i];
    if (r.rc == 0) continue;
    // For cmd "ip link", rc 2 and stderr "No device\nmore" the result is "ip link: No device";
    // stdout serves only when stderr is empty.
    const std::string& said = r.stderr_text.empty() ? r.stdout_text : r.stderr_text;
    const std::string line = trim(said.substr(0, said.find('\n')));
    return line.empty() ? r.cmd : r.cmd + ": " + line;
  }
  return {};
}

std::string serialize_result_line(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  // The only raw line feed in the output, as those inside strings are escaped, so a reader can
  // take one line as one result.
  out += '\n';
  return out;
}

}  // namespace q72::root_helper
