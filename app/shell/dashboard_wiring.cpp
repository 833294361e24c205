// The dashboard page inside the window: built from the engine's values of the
// moment, its requests sent to the window's action handlers.
#include "app/dashboard/dashboard_page.h"
#include "app/dashboard/status_texts.h"
#include "app/shell/main_window.h"
#include "app/widgets/slot_guard.h"
#include "engine/service/engine_api.h"

namespace q72 {

QWidget* MainWindow::build_dashboard_page() {
  DashboardStartValues start;
  // The profile lookup treats a missing or mistyped dns_profile as absent.
  const EngineStatus st = engine_.status();
  start.mtu = st.mtu;
  start.description = build_description_text(st.dns_profile, start.mtu);
  start.dns_latency_ms = st.dns_latency_ms;
  start.rules_count = st.rules_count;
  auto* page = dashboard_ = new DashboardPage(start);

  connect(page, &DashboardPage::toggle_protection_requested, this,
          [this] { run_guarded("protection switch", [&] { toggle_protection(); }); });
  connect(page, &DashboardPage::wireguard_requested, this,
          [this] { run_guarded("tunnel switch", [&] { on_wireguard_clicked(); }); });
  connect(page, &DashboardPage::killswitch_requested, this,
          [this] { run_guarded("kill switch", [&] { on_killswitch_clicked(); }); });
  connect(page, &DashboardPage::self_test_requested, this,
          [this] { run_guarded("self-test", [&] { run_quick_test(); }); });
  connect(page, &DashboardPage::pause_requested, this,
          [this](int minutes) { run_guarded("pause", [&] { on_pause_clicked(minutes); }); });
  connect(page, &DashboardPage::page_requested, this,
          [this](int index) { run_guarded("page switch", [&] { switch_page(index); }); });
  return page;
}

}  // namespace q72
