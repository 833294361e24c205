// What the DNS profile, MTU and option controls do. The choice is stored and
// saved before any worker starts: the engine's apply reads the profile from
// the settings when it runs.
#include <QCheckBox>
#include <QComboBox>
#include <QVariant>

#include "app/settings/settings_page.h"

namespace q72 {

void SettingsPage::on_dns_profile_changed() {
  const QString key = cmb_dns_->currentData().toString();
  if (key.isEmpty()) return;  // no selection, or an item without a key
  // Stored again even when it is the stored one: choosing re-applies it.
  if (!engine_.choose_dns_profile(key.toStdString())) return;
  emit action_requested(QString::fromUtf8("DNS Profili Değişimi"),
                        [&e = engine_] { return e.apply_dns_and_mtu_settings(); }, false);
}

void SettingsPage::on_apply_mtu_dns() {
  int mtu = cmb_mtu_->currentData().toInt();
  if (mtu == 0) mtu = MTU_CHOICES[0].mtu;
  const QString title = QString::fromUtf8("MTU (%1) ve DNS Optimizasyonu").arg(mtu);
  // The engine stores the MTU itself, under the settings' lock.
  emit action_requested(title, [&e = engine_, mtu] { return e.apply_dns_and_mtu_settings(mtu); }, true);
}

void SettingsPage::on_options_changed() {
  OptionChoices options;
  options.adult_block = chk_adult_block_->isChecked();
  options.minimize_to_tray = chk_tray_->isChecked();
  // A changed adult filter has rebuilt the rules and flushed the cache.
  if (!engine_.set_options(options)) return;
  emit rule_lists_changed();
  emit refresh_requested();
}

void SettingsPage::on_reset_stats_clicked() { emit reset_stats_requested(); }

}  // namespace q72
