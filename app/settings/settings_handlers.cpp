// What the DNS profile, MTU and option controls do. The choice is stored and
// saved before any worker starts: the engine's apply reads the profile from
// the settings when it runs.
#include <QCheckBox>
#include <QComboBox>
#include <QVariant>

#include "app/settings/settings_page.h"
#include "app/shell/main_window.h"
#include "engine/core/settings_schema.h"
#include "engine/service/service.h"

namespace q72 {

void SettingsPage::on_dns_profile_changed() {
  const QString key = cmb_dns_->currentData().toString();
  if (key.isEmpty()) return;  // no selection, or an item without a key
  ConfigManager& config = window_.service.config();
  // Stored again even when it is the stored one: choosing re-applies it.
  config.set(setting::DNS_PROFILE, key.toStdString());
  config.save();
  window_.run_async_button(QString::fromUtf8("DNS Profili Değişimi"),
                            [&s = window_.service] { return s.apply_dns_and_mtu_settings(); });
}

void SettingsPage::on_apply_mtu_dns() {
  int mtu = cmb_mtu_->currentData().toInt();
  if (mtu == 0) mtu = MTU_CHOICES[0].mtu;
  const QString title = QString::fromUtf8("MTU (%1) ve DNS Optimizasyonu").arg(mtu);
  // The engine stores the MTU itself, under the settings' lock.
  window_.run_async_button(title, [&s = window_.service, mtu] { return s.apply_dns_and_mtu_settings(mtu); }, true);
}

void SettingsPage::on_options_changed() {
  ConfigManager& config = window_.service.config();
  const bool old_adult = config.get(setting::ADULT_BLOCK);
  const bool new_adult = chk_adult_block_->isChecked();
  const bool to_tray = chk_tray_->isChecked();
  // One locked edit, so a reader never sees adult_block and adult_shield apart.
  config.edit([&](Json& data) {
    put_setting(data, setting::MINIMIZE_TO_TRAY, to_tray);
    put_setting(data, setting::ADULT_BLOCK, new_adult);
    put_setting(data, setting::ADULT_SHIELD, new_adult);
  });
  config.save();
  if (old_adult == new_adult) return;
  window_.service.filter_engine().reload_all();
  window_.service.flush_dns_cache();
  window_.reload_rule_lists();
  window_.refresh_ui(true);
}

void SettingsPage::on_reset_stats_clicked() { window_.reset_all_stats(); }

}  // namespace q72
