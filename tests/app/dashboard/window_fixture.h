#pragma once
// One real service for the window tests of a binary, with a clock the tests
// can stop, and the page's widgets reached through the window.
#include <atomic>
#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QTimer>

#include "app/dashboard/dashboard_page.h"
#include "app/shell/main_window.h"
#include "engine/service/service.h"
#include "tests/app/shell/test_app.h"

namespace q72test {

// 0: the real time; anything else: the time the service sees.
inline std::atomic<double>& frozen_now() {
  static std::atomic<double> t{0.0};
  return t;
}

inline double real_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

inline q72::Q72AdBlockService& window_service() {
  test_app();
  static q72::Q72AdBlockService* s = [] {
    q72::ServiceOptions o = test_service_options();
    o.wall_clock = [] {
      const double t = frozen_now().load();
      return t != 0.0 ? t : real_now();
    };
    return new q72::Q72AdBlockService(std::move(o));
  }();
  return *s;
}

// Protection on, no pause, tunnel and kill switch off, the stock MTU.
inline void reset_engine_state(q72::Q72AdBlockService& s) {
  frozen_now() = 0.0;
  s.is_running = true;
  s.pause_until_ts = 0.0;
  s.tunnel().set_wireguard_active(false);
  s.tunnel().set_killswitch_active(false);
  s.current_mtu = 1420;
}

// A shown window whose own timer is stopped: the test gives every refresh
// and tick itself.
inline std::unique_ptr<q72::MainWindow> quiet_window(q72::Q72AdBlockService& s) {
  auto w = std::make_unique<q72::MainWindow>(s);
  w->refresh_timer->stop();
  w->show();
  return w;
}

}  // namespace q72test
