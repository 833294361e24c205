// The engine without its window, for driving it with real clients (kdig,
// dnsperf, curl) in end-to-end tests and benchmarks.
//
//   q72_headless [--config-dir DIR]
//
// Builds the service (settings from DIR, default ~/.config/q72-vpn-adblocker),
// starts the background servers exactly as the program does (status
// endpoint 127.0.0.1:8554, DNS on 127.0.0.1:5354 over UDP and TCP, the DNS
// guard's start-up when protection is on, the dnsmasq configuration), prints
//   q72_headless: servers up
// once every listener has been tried (a listener that could not be opened
// has printed its own line before), then waits for SIGINT or SIGTERM, runs the
// service's clean-up, prints "q72_headless: stopped" and exits 0. While it
// waits it looks after the DNS guard once a second, as the window's tick
// does: a guard that has ended switches protection off.
// Started again with --q72-root-helper first it is the privileged helper, as
// the program is, so the DNS guard the service starts is the real one.
//
// It opens the fixed ports and may redirect DNS: it refuses to run outside a
// private network and mount namespace (the test sandbox, or
// `unshare --net --mount` by hand). Exit codes: 0 after a signal, 1 when the
// service cannot be built or the servers do not come up, 2 for a bad command
// line, 3 outside a namespace.
#include <signal.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/service/service.h"
#include "q72_root_helper/cli/helper_main.h"
#include "tests/support/sandbox_env.h"

namespace {

constexpr std::chrono::seconds SERVERS_UP_WAIT{10};

int usage() {
  std::cerr << "usage: q72_headless [--config-dir DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--q72-root-helper") == 0) {
    std::vector<std::string> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
    return q72::root_helper_main(std::move(args));
  }
  if (!q72test::in_own_network_namespace() || !q72test::in_own_namespace("mnt")) {
    std::cerr << "q72_headless: refusing to run outside a private network and mount namespace\n";
    return 3;
  }
  q72::ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--config-dir" && i + 1 < argc) {
      options.config_dir = argv[++i];
    } else {
      return usage();
    }
  }

  // Blocked before any thread exists, so every thread inherits the mask and
  // only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::unique_ptr<q72::Q72AdBlockService> service;
  try {
    service = std::make_unique<q72::Q72AdBlockService>(std::move(options));
    service->start_background_servers();
  } catch (const std::exception& e) {
    std::cerr << "q72_headless: " << e.what() << "\n";
    return 1;
  }
  if (!service->wait_for_servers(SERVERS_UP_WAIT)) {
    std::cerr << "q72_headless: the engine loop did not start its servers\n";
    return 1;
  }
  std::cout << "q72_headless: servers up" << std::endl;

  const timespec check_interval{1, 0};
  while (sigtimedwait(&stop_signals, nullptr, &check_interval) < 0) service->check_dns_guard();
  service->cleanup();
  std::cout << "q72_headless: stopped" << std::endl;
  return 0;
}
