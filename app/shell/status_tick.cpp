// The window's heartbeat and the statistics reset.
#include <QStackedWidget>

#include "app/shell/main_window.h"
#include "engine/service/engine_api.h"

namespace q72 {

namespace {

// The live-connection poll scans every process and socket: every fourth tick.
constexpr int LIVE_POLL_EVERY_TICKS = 4;

}  // namespace

void MainWindow::on_tick() {
  ++tick_count_;
  // Each step on its own, so one that keeps failing starves none of the others.
  tick_failures_.run("traffic sample", [&] { engine_.sample_traffic(); });
  // A guard that died took the DNS redirect with it; seen within a second, on
  // whatever page, not only by the poll below.
  tick_failures_.run("DNS guard check", [&] { engine_.check_dns_guard(); });
  tick_failures_.run("live-connection poll", [&] {
    if (!isVisible() || isMinimized() || stack_->currentIndex() != PageIndex::Scanner) return;
    if (tick_count_ % LIVE_POLL_EVERY_TICKS != 0 || scan_in_progress()) return;
    engine_.poll_live_connections();
  });
  refresh_ui();
}

void MainWindow::reset_all_stats() {
  // The service notifies twice on the way, each a nested refresh.
  reset_failures_.run("statistics reset", [&] { engine_.reset_stats(); });
  refresh_ui();
}

}  // namespace q72
