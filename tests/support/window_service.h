#pragma once
// The service the window tests run against: the program's own executable as
// the helper, the sandbox's fresh HOME, and a clock a test may freeze.
#include <atomic>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "engine/service/service.h"
#include "tests/support/real_app_scan.h"
#include "tests/support/sandbox_env.h"

namespace q72test {

// Service options for window tests: the helper is the program's own
// executable. The default (the running binary) would be this test binary,
// which would run the whole suite again as a "helper". The program scan is
// the real one, with a listing limit that other programs' sockets cannot run
// out.
inline q72::ServiceOptions test_service_options() {
  q72::ServiceOptions o;
  o.root_helper_cmd = {(bin_dir() / "Q72_Torvel_VPN_AdBlocker").string(), "--q72-root-helper"};
  o.app_scanner = real_app_scanner();
  return o;
}

// 0: the real time; anything else: the time the window tests' services see.
inline std::atomic<double>& frozen_now() {
  static std::atomic<double> t{0.0};
  return t;
}

inline double real_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A real service on the window tests' clock.
inline std::unique_ptr<q72::Q72AdBlockService> make_service_on_test_clock() {
  q72::ServiceOptions o = test_service_options();
  o.wall_clock = [] {
    const double t = frozen_now().load();
    return t != 0.0 ? t : real_now();
  };
  auto s = std::make_unique<q72::Q72AdBlockService>(std::move(o));
  // A test's own connections, opened next, are for the polls it runs itself.
  if (!s->wait_for_initial_poll(std::chrono::minutes(1))) ADD_FAILURE() << "the first poll did not end";
  return s;
}

}  // namespace q72test
