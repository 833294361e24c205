#pragma once
// The hosts-format copy of the block list that dnsmasq loads with addn-hosts.
#include <string>
#include <string_view>

#include "engine/filter/domain_set.h"

namespace q72 {

struct RuleSets;

inline constexpr std::string_view HOSTS_EXPORT_HEADER =
    "# Q72 Torvel Otomatik DNSmasq Blocklist (AdGuard + Quorbenfeld)";

// The whole file for one generation of the rule sets: the header, then
// "0.0.0.0 <name>" for every name of the block and malware sets (and the adult
// set only when `include_adult`; otherwise its names are left out of the other
// two as well) and of the user's block list, minus the names of the user's
// allow list, in byte order, each line ended by `line_break`. A name without a
// dot, one that begins with a dot, and one that equals or lies below a
// protected name is left out, as is one holding a line break, which would
// start a line of its own.
std::string render_hosts_export(const RuleSets& sets, bool include_adult, const DomainSet& protected_names,
                                std::string_view line_break);

}  // namespace q72
