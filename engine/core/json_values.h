#pragma once
// How the service reads its start values out of the settings document, which
// a user may have edited by hand.
#include <optional>

#include "engine/core/config_manager.h"

namespace q72 {

// false, null, 0, 0.0, "", [] and {} are false; every other value is true.
bool json_truth(const Json& v);

// An integer unchanged, true/false as 1/0, a floating-point number cut toward
// zero, a text holding a whole decimal number (white space around allowed);
// nullopt for anything else (null, other text, a list, an object, a number
// out of range).
std::optional<long long> json_int(const Json& v);

}  // namespace q72
