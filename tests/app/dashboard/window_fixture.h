#pragma once
// The window tests' one service put back to a known state, and a window on
// it that the test drives by hand.
#include <memory>

#include <QCoreApplication>
#include <QTimer>

#include "app/dashboard/dashboard_page.h"
#include "app/shell/main_window.h"
#include "engine/service/service.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/service_owners.h"

namespace q72test {

// Protection on, no pause, tunnel and kill switch off, the stock MTU.
inline void reset_engine_state(q72::Q72AdBlockService& s) {
  frozen_now() = 0.0;
  owners(s).protection().set_running(true);
  owners(s).protection().set_pause_until(0.0);
  owners(s).tunnel().set_wireguard_active(false);
  owners(s).tunnel().set_killswitch_active(false);
  owners(s).host_network().set_current_mtu(1420);
}

// A shown window whose own timer is stopped: the test gives every refresh
// and tick itself.
inline std::unique_ptr<q72::MainWindow> quiet_window(q72::Q72AdBlockService& s) {
  auto w = std::make_unique<q72::MainWindow>(s);
  w->findChild<QTimer*>("RefreshTimer")->stop();
  w->show();
  return w;
}

}  // namespace q72test
