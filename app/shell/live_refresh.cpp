// The window's one read of the engine: protection state, tunnel switches,
// counters, the newest queries, the logs page and the console. It works on
// copies (the logs are copied under their own short locks, the rest are
// atomics), so no engine lock is held while anything is drawn.
#include <QStackedWidget>

#include "app/dashboard/dashboard_page.h"
#include "app/dashboard/status_texts.h"
#include "app/pages/console_page.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar.h"
#include "app/shell/tray.h"
#include "engine/service/engine_api.h"

namespace q72 {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The tunnel profile file is read at most this often while its page is shown.
constexpr int PROFILE_LINE_EVERY_TICKS = 5;

}  // namespace

void MainWindow::refresh_ui(bool force) {
  refresh_failures_.run("status refresh", [&] { refresh_stages(force); });
}

void MainWindow::refresh_stages(bool force) {
  // Both read once: the tray and the page of one call always agree.
  const EngineStatus st = engine_.status();
  const int remaining = st.pause_remaining_seconds;
  const ProtectionLook look =
      protection_look(derive_protection_state(remaining, st.protection_active), remaining);
  // The tray follows a pause countdown even while the window sits in it.
  tray_->show_state(qs(look.tray_color), qs(look.tray_tooltip));
  if (!force && (!isVisible() || isMinimized())) return;

  dashboard_->show_protection(look);
  sidebar_->show_status(qs(look.side_status_text), qs(look.side_status_style));

  const DnsProfile& profile = st.dns_profile;
  dashboard_->show_description(hero_description_text(profile, st.adult_block, st.mtu));
  dashboard_->show_tunnel_buttons(wireguard_button_look(st.wireguard_active, st.mtu),
                                      killswitch_button_look(st.killswitch_active));

  CounterValues v;
  v.block_percentage = st.block_percentage;
  v.blocked_queries = st.blocked_queries;
  v.data_saved_mb = st.data_saved_mb;
  v.dns_latency_ms = st.dns_latency_ms;
  v.primary_ip = profile.primary_ip;
  v.secondary_ip = profile.secondary_ip;
  v.down_kbps = st.down_kbps;
  v.up_kbps = st.up_kbps;
  v.total_rx_mb = st.total_rx_mb;
  v.rules_count = st.rules_count;
  v.mtu = st.mtu;
  const CounterTexts texts = counter_texts(v);
  dashboard_->show_counters(texts);
  sidebar_->show_rules(qs(texts.side_rules));

  if (force || (stack_->currentIndex() == PageIndex::Settings && tick_count_ % PROFILE_LINE_EVERY_TICKS == 0)) {
    // Its own guard: a profile file that cannot be read must not keep the
    // tables below from being drawn.
    profile_line_failures_.run("tunnel profile line", [&] { refresh_wg_profile_label(); });
  }

  // One copy serves the recent table and the logs page alike.
  const std::vector<TrafficLogEntry> log = engine_.logs_snapshot();
  // Its model changes only where the log did: a quiet second touches no row.
  dashboard_->show_recent(log);

  const int current = stack_->currentIndex();
  if (current == PageIndex::Logs) refresh_logs_table(log);
  if (current == PageIndex::Console) console_->refresh();
}

}  // namespace q72
