#pragma once
// What may go onto the user's lists. Allow and block names end up in the
// filter and in the hosts-format export; split-tunnel entries end up on the
// helper's command line, which refuses the whole list for one bad entry, so
// every entry is checked where it is typed or picked.
#include <string>
#include <string_view>

namespace q72 {

// Trimmed of any Unicode white space and lower-cased by the Unicode rules,
// never by the locale's (a Turkish locale would turn "I" into "ı").
std::string normalize_list_name(std::string_view typed);
// A host name (ASCII labels of letters, digits, '-' and '_', one trailing dot
// allowed) or an IP address literal. Nothing with white space or control
// characters gets through.
bool is_valid_list_name(std::string_view name);

// A typed allow or block entry (after normalize_list_name), as it is stored
// or why it is refused.
struct ListNameCheck {
  // What goes onto the list: the name as DNS carries it (letters outside
  // ASCII in their IDNA 2008 "xn--" form), or the address; empty when refused.
  std::string name;
  // When refused, the box's text: the entry and what is wrong with it.
  std::string refusal;
};
ListNameCheck check_list_name(std::string_view name);

// Trimmed of any Unicode white space, brackets around an IPv6 address
// ("[2001:db8::7]" or "[2001:db8::7]/64") dropped; letter case kept.
std::string normalize_split_entry(std::string_view typed);
// The privileged helper's own rule for one IP address or network.
bool is_valid_split_entry(const std::string& entry);

// The name a query-log row stands for: the owner after the last "->" of a
// remote-address label, without a bracketed note, lower-cased.
std::string name_from_log_domain(std::string_view domain);
// The address in a scanner endpoint text ("TCP -> <label>:<port>", the
// address bracketed or not), or "" when the text is no endpoint.
std::string address_from_endpoint(std::string_view endpoint);
}  // namespace q72
