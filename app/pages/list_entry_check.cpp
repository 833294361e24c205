/*
 * Checks and reshapes the texts that become entries of the user's lists. A typed name is
 * normalised first and then passed to check_list_name(), which tries the special cases in a fixed
 * order so that each refusal names the actual mistake, and converts letters outside ASCII before
 * the final rule is applied. Split-tunnel entries have their own pair of normaliser and check. The
 * last two functions cut a name or an address out of log and scanner labels; they extract without
 * validating.
 */
#include "app/pages/list_entry_check.h"

#include <idn2.h>

#include <algorithm>

#include <QString>

#include "common/ip_literal.h"
#include "common/text_util.h"

namespace q72 {
namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// One trailing dot is dropped before measuring: "example.com." passes, "example.com.." fails on
// its empty last label, and "." alone fails as empty.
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

// Longer entries are cut in the box's text, which would otherwise stretch
// across the screen.
constexpr int SHOWN_NAME_LIMIT = 60;
constexpr size_t NAME_LIMIT = 253;
constexpr size_t LABEL_LIMIT = 63;
const char* const EXAMPLE_NAME = "reklam.example.com";

// The limit counts UTF-16 units, not bytes. A text of 61 units keeps 60 plus the ellipsis, or 59
// when the 60th is the first half of a surrogate pair.
std::string quoted(std::string_view name) {
  QString text = qs(name);
  if (text.size() > SHOWN_NAME_LIMIT) {
    // Never between the two halves of a character outside the BMP.
    const int keep = text.at(SHOWN_NAME_LIMIT - 1).isHighSurrogate() ? SHOWN_NAME_LIMIT - 1 : SHOWN_NAME_LIMIT;
    text = text.left(keep) + QString::fromUtf8("…");
  }
  return "'" + text.toStdString() + "'";
}

// Decoded first, so that blanks outside ASCII, such as the no-break space, are found too.
bool has_blank_or_control(std::string_view name) {
  const QString text = qs(name);
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

// Where char is signed, a byte such as 0xC4 is negative and would pass the comparison without the
// cast.
bool is_ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The host of a web address ("https://user@host:8080/path?q" or
// "host/path"), or "" when the text is none.
std::string host_of_web_address(std::string_view text) {
  const size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) {
    text.remove_prefix(scheme + 3);
  } else if (text.find('/') == std::string_view::npos) {
    return "";
  }
  // The path goes before the '@' is looked for; otherwise an '@' inside the path would be taken
  // for the end of the user name.
  text = text.substr(0, text.find_first_of("/?#"));
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  // A leading bracket marks an IPv6 address, whose own colons must not be mistaken for the start
  // of a port.
  if (!text.empty() && text.front() != '[') text = text.substr(0, text.find(':'));
  return std::string(text);
}

enum class IdnaOutcome { Converted, LabelTooLong, NameTooLong, BadForm, Refused };

// Letters outside ASCII in the form DNS carries them (IDNA 2008 with the
// UTS #46 mapping, as browsers look such names up).
IdnaOutcome to_dns_form(const std::string& name, std::string& out) {
  char* converted = nullptr;
  const int rc = idn2_to_ascii_8z(name.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Written after the library has finished with its input, so the caller may pass the same string
  // as name and out. On failure out keeps its old value.
  if (rc == IDN2_OK && converted) out = converted;
  idn2_free(converted);
  switch (rc) {
    case IDN2_OK:
      return IdnaOutcome::Converted;
    case IDN2_TOO_BIG_LABEL:
    // The encoded label did not fit its buffer, which to the user is the same mistake as a label
    // that is too long.
    case IDN2_PUNYCODE_BIG_OUTPUT:
      return IdnaOutcome::LabelTooLong;
    case IDN2_TOO_BIG_DOMAIN:
      return IdnaOutcome::NameTooLong;
    case IDN2_HYPHEN_STARTEND:
      return IdnaOutcome::BadForm;
    default:
      return IdnaOutcome::Refused;
  }
}

std::string label_too_long(const std::string& shown, bool converted) {
  return shown + " geçerli bir alan adı değil: noktalar arasındaki bir bölümü 63 karakterden uzun" +
         (converted ? " (Türkçe harfli bölümler DNS biçimine, xn--… olarak çevrildikten sonra sayılır)" : "") +
         ". Her bölüm en fazla 63 karakter olabilir.";
}

std::string name_too_long(const std::string& shown, bool converted) {
  return shown + " geçerli bir alan adı değil: ad 253 karakterden uzun" +
         (converted ? " (DNS biçimine, xn--… olarak çevrildikten sonra)" : "") +
         ". Bir alan adı en fazla 253 karakter olabilir.";
}

std::string bad_form(const std::string& shown) {
  return shown + " geçerli bir alan adı veya IP adresi değil. Alan adı noktayla ayrılmış bölümlerden oluşur; "
                 "bölümlerde yalnızca harf, rakam, '-' ve '_' bulunur ve bölüm '-' ile başlayıp bitemez (ör. " +
         std::string(EXAMPLE_NAME) + ").";
}

}  // namespace

// Expects text already through normalize_list_name(). It calls itself once at most: the host it
// passes on has been cut at the first slash, so the inner call finds no web address in it.
ListNameCheck check_list_name(std::string_view name) {
  const std::string shown = quoted(name);
  // Addresses come first, because the colons of "2001:db8::7" would fail the host name rule below.
  if (is_ip_literal(name)) return {std::string(name), ""};
  if (has_blank_or_control(name)) {
    return {"", shown + " geçerli bir alan adı veya IP adresi değil. Boşluk ya da denetim karakteri içermeyen bir ad "
                        "girin (ör. " + EXAMPLE_NAME + ")."};
  }
  if (name.find('/') != std::string_view::npos && validate_ip_or_cidr(name)) {
    return {"", shown + " bir alt ağ; bu listeye tek bir alan adı ya da IP adresi girilir (ör. 203.0.113.7)."};
  }
  const std::string host = host_of_web_address(name);
  // With a slash but no scheme, the text counts as a web address if the part before the slash is
  // itself acceptable. With "://" it counts regardless, and the example name stands in for an
  // unusable host.
  const bool host_is_name = !host.empty() && !check_list_name(host).name.empty();
  if (host_is_name || name.find("://") != std::string_view::npos) {
    return {"", shown + " bir web adresi, alan adı değil. Listeye yalnızca sunucunun adı girilir (ör. " +
                    (host_is_name ? host : std::string(EXAMPLE_NAME)) + ")."};
  }

  std::string dns_name(name);
  const bool converted = !is_ascii(name);
  if (converted) {
    switch (to_dns_form(dns_name, dns_name)) {
      case IdnaOutcome::Converted:
        break;
      case IdnaOutcome::LabelTooLong:
        return {"", label_too_long(shown, true)};
      case IdnaOutcome::NameTooLong:
        return {"", name_too_long(shown, true)};
      case IdnaOutcome::BadForm:
        return {"", bad_form(shown)};
      case IdnaOutcome::Refused:
        return {"", shown + " alan adı olarak yazılamıyor: ASCII dışındaki karakterleri DNS biçimine (xn--…) "
                            "çevrilemiyor. Türkçe harfler olur; simge, emoji ya da başka işaretler olmaz (ör. " +
                            EXAMPLE_NAME + ")."};
    }
  }
  // Lengths are tested ahead of the general rule, which would refuse the same names but could give
  // just the vague reason. The trailing dot is left out of the count.
  std::string_view bare = dns_name;
  if (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
  if (bare.size() > NAME_LIMIT) return {"", name_too_long(shown, converted)};
  // For "ab.c" the labels end at 2 and 4, the end of the text standing in for a missing dot; start
  // then becomes 5, past the size of 4, and the loop stops.
  for (size_t start = 0; start <= bare.size();) {
    const size_t dot = std::min(bare.find('.', start), bare.size());
    if (dot - start > LABEL_LIMIT) return {"", label_too_long(shown, converted)};
    start = dot + 1;
  }
  // Applied to the converted name, so what is returned has met the same rule that callers of
  // is_valid_list_name() rely on.
  if (!is_valid_list_name(dns_name)) return {"", bad_form(shown)};
  return {dns_name, ""};
}

std::string normalize_list_name(std::string_view typed) {
  return qs(typed).trimmed().toLower().toStdString();
}

bool is_valid_list_name(std::string_view name) { return is_host_name(name) || is_ip_literal(name); }

std::string normalize_split_entry(std::string_view typed) {
  std::string text = qs(typed).trimmed().toStdString();
  if (text.size() > 2 && text.front() == '[') {
    const size_t close = text.find(']');
    // "[2001:db8::7]/64" becomes "2001:db8::7/64". Anything else behind the bracket, such as a
    // port, leaves the text as typed for the validity check to judge.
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

// "a.example -> b.example (note)" gives "b.example". The piece is trimmed before the blank is
// searched for, since the space after the arrow would otherwise cut it to nothing.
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
  // The last colon is taken as the port's, so "TCP -> [2001:db8::7]:443" leaves "[2001:db8::7]",
  // and the brackets go at the end. An unbracketed IPv6 address works too, provided a port follows
  // it.
  const size_t port = rest.rfind(':');
  if (port != std::string_view::npos) rest = rest.substr(0, port);
  const size_t blank = rest.find(' ');
  if (blank != std::string_view::npos) rest = rest.substr(0, blank);
  rest = trim_view(rest);
  if (rest.size() > 2 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
  return std::string(rest);
}

}  // namespace q72
