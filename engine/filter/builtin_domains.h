#pragma once
// The filter's built-in name tables. Every entry is lower case, without a
// leading or trailing dot and without wildcards; an entry covers itself and
// every name below it.
#include <array>
#include <string_view>

namespace q72 {

// Ad-serving, ad-exchange and tracking hosts; the seed of the block set.
extern const std::array<std::string_view, 70> BUILTIN_EXTRA_DOMAINS;
// In-browser mining script services and malware/phishing hosts.
extern const std::array<std::string_view, 14> BUILTIN_MALWARE_DOMAINS;
// Adult video, cam, subscription, image and story sites with their CDNs.
extern const std::array<std::string_view, 53> BUILTIN_ADULT_DOMAINS;

// The names the self-test puts through the filter, in order: advertising
// networks from BUILTIN_EXTRA_DOMAINS, the ninth a mining service from
// BUILTIN_MALWARE_DOMAINS. A filter with its built-in tables blocks all ten.
extern const std::array<std::string_view, 10> SELF_TEST_DOMAINS;

}  // namespace q72
