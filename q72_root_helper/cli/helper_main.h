#pragma once
// Entry of the privileged helper. The executable hands over its arguments with
// the helper flag already removed: [program path, action, options...].
#include <string>
#include <vector>

namespace q72 {

// Runs one helper action and returns the process exit code: 0 after a
// one-shot action (whatever its `ok`), 0/1 for dns-off, the guard's own code
// for dns-guard, 2 for a refused command line, 1 for an unexpected failure or
// a result line that could not be written. Never throws.
int root_helper_main(std::vector<std::string> args);
int q72_root_helper_main(int argc, char** argv);

}  // namespace q72
