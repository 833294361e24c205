#pragma once
// Real protocol peers started inside the test's network namespace.
#include <string>
#include <vector>

namespace q72test {}
