/*
 * Turns the arguments into an exit code, with run_interface wrapping both possible starts so that
 * either one's failure comes back as an outcome.
 */
#include "launcher/start_interface.h"

#include <cstdio>

#include "app/shell/app_entry.h"
#include "app/shell/helper_dispatch.h"

namespace q72::launcher {

LaunchOutcome start_interface(int argc, char** argv) {
  return run_interface([&]() -> int {
    // A helper status of 0 still ends the run here; only an empty result reaches app_main.
    if (const auto helper_status = q72::dispatch_helper_mode(argc, argv)) return *helper_status;
    return q72::app_main(argc, argv);
  });
}

int run_launcher(int argc, char** argv) {
  const LaunchOutcome out = start_interface(argc, argv);
  if (out.startup_error) {
    std::fprintf(stderr, "%s\n", out.startup_error->c_str());
    if (out.full_report != *out.startup_error) std::fprintf(stderr, "%s\n", out.full_report.c_str());
  }
  return out.exit_code;
}

}  // namespace q72::launcher
