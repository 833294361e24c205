#pragma once
// The interface's entry. The launcher first runs the helper-mode dispatch
// (app/shell/helper_dispatch.h), then calls app_main on the process's main
// thread, which becomes the Qt GUI thread.

namespace q72 {

inline constexpr const char* APP_NAME = "q72-vpn-adblocker";
inline constexpr const char* APP_DISPLAY_NAME = "Q72 Torvel — WireGuard ve DNS Torvelı";
inline constexpr const char* MINIMIZED_FLAG = "--minimized";

// argv is the whole argument list, program path first. Returns 0 when
// another copy holds the instance lock (after asking it to show its window);
// otherwise runs the window until the application quits and returns the
// event loop's result. A lock that cannot be had at all, and failures while
// the service or the window are built, propagate to the launcher.
int app_main(int argc, char** argv);

}  // namespace q72
