#pragma once
// The blocked names of one downloaded feed: block rules "||name^" of the
// filter syntax and "0.0.0.0 name" / "127.0.0.1 name" lines of the hosts
// syntax, read from either kind of feed.
#include <functional>
#include <string_view>

namespace q72 {

// A host name fit for one line of the hosts export: ASCII letters, digits,
// "-", "_" and ".", at least one dot, at most 253 characters and no label
// longer than 63. Anything else from a feed (white space, a "#", bytes beyond
// ASCII) could turn into more than one name or line further on.
bool is_feed_host_name(std::string_view name);

// Calls `sink` with every blocked name of the text, in the text's order and
// lower-cased. The text is split at every line break (LF, CR LF, CR, VT, FF,
// the separators 1C to 1E, NEL, LS and PS); each line is trimmed; empty lines
// and those beginning with "#", "!" or "[" are comments.
void parse_rule_feed(std::string_view text, const std::function<void(std::string_view name)>& sink);

}  // namespace q72
