#include "app/pages/list_entry_check.h"

#include <QString>

#include "common/ip_literal.h"
#include "common/text_util.h"

namespace q72 {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_host_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!is_label_char(c)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A bare address: a network or a zone has no place in a hosts file.
bool is_ip_literal(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find('%') != std::string_view::npos) return false;
  return validate_ip_or_cidr(name);
}

}  // namespace

std::string normalize_list_name(std::string_view typed) {
  return qs(typed).trimmed().toLower().toStdString();
}

bool is_valid_list_name(std::string_view name) { return is_host_name(name) || is_ip_literal(name); }

std::string normalize_split_entry(std::string_view typed) {
  std::string text = qs(typed).trimmed().toStdString();
  if (text.size() > 2 && text.front() == '[') {
    const size_t close = text.find(']');
    if (close != std::string::npos && (close + 1 == text.size() || text[close + 1] == '/')) {
      text = text.substr(1, close - 1) + text.substr(close + 1);
    }
  }
  return text;
}

bool is_valid_split_entry(const std::string& entry) {
  // The helper trims before it checks; a stored entry has to be exact.
  return !entry.empty() && trim(entry) == entry && validate_ip_or_cidr(entry);
}

std::string name_from_log_domain(std::string_view domain) {
  const size_t arrow = domain.rfind("->");
  std::string_view piece = arrow == std::string_view::npos ? domain : domain.substr(arrow + 2);
  QString text = qs(piece).trimmed();
  const int blank = text.indexOf(QLatin1Char(' '));
  if (blank >= 0) text.truncate(blank);
  return text.toLower().toStdString();
}

std::string address_from_endpoint(std::string_view endpoint) {
  const size_t arrow = endpoint.find("->");
  if (arrow == std::string_view::npos) return "";
  std::string_view rest = trim_view(endpoint.substr(arrow + 2));
  const size_t port = rest.rfind(':');
  if (port != std::string_view::npos) rest = rest.substr(0, port);
  const size_t blank = rest.find(' ');
  if (blank != std::string_view::npos) rest = rest.substr(0, blank);
  return std::string(trim_view(rest));
}

}  // namespace q72
