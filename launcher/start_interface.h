#pragma once
#include "launcher/launch_outcome.h"

namespace q72::launcher {

// Hands the whole argument list, program path first and unchanged, to the
// interface: its helper-mode dispatch first, then its main. Runs on the
// process's main thread, which becomes the GUI thread.
LaunchOutcome start_interface(int argc, char** argv);

// Linux entry: the outcome's code, the start-up error on standard error.
int run_launcher(int argc, char** argv);

}  // namespace q72::launcher
