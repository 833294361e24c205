// The tray icon and its menu: the protection actions without opening the
// window, and the way back to it.
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/shell/main_window.h"
#include "app/widgets/pause_presets.h"
#include "app/widgets/slot_guard.h"
#include "app/shell/tray_icon.h"

namespace q72 {

void MainWindow::setup_tray() {
  tray = new QSystemTrayIcon(this);
  // Whatever the real state: the first refresh sets the true icon and text.
  tray->setIcon(create_colored_tray_icon(app_icon, "#15803D"));
  tray->setToolTip(QString::fromUtf8("Q72 Torvel — Aktif"));

  tray_menu = std::make_unique<QMenu>();
  act_tray_toggle = tray_menu->addAction(QString::fromUtf8("● Torvelı Durdur / Başlat"));
  connect(act_tray_toggle, &QAction::triggered, this,
          [this] { run_guarded("tray action", [&] { toggle_protection(); }); });

  QMenu* pause_menu = tray_menu->addMenu(QString::fromUtf8("⏱ Torvelı Geçici Duraklat"));
  for (int minutes : PAUSE_PRESET_MINUTES) {
    QAction* act = pause_menu->addAction(QString::fromUtf8("⏸ %1 Dakika Duraklat").arg(minutes));
    connect(act, &QAction::triggered, this,
            [this, minutes] { run_guarded("tray action", [&] { on_pause_clicked(minutes); }); });
  }
  QAction* act_resume = pause_menu->addAction(QString::fromUtf8("▶ Hemen Devam Et"));
  connect(act_resume, &QAction::triggered, this, [this] { run_guarded("tray action", [&] { on_pause_clicked(0); }); });

  QAction* act_reset = tray_menu->addAction(QString::fromUtf8("⚡ DNS Flush / Ağı Sıfırla"));
  connect(act_reset, &QAction::triggered, this,
          [this] { run_guarded("tray action", [&] { on_emergency_reset_clicked(); }); });
  tray_menu->addSeparator();
  QAction* act_open = tray_menu->addAction(QString::fromUtf8("▸ Kontrol Panelini Aç"));
  connect(act_open, &QAction::triggered, this, [this] { run_guarded("tray action", [&] { show_window(); }); });
  QAction* act_quit = tray_menu->addAction(QString::fromUtf8("✖ Torvelı Kapat ve Çık"));
  connect(act_quit, &QAction::triggered, this, [this] { run_guarded("tray action", [&] { quit_app(); }); });

  tray->setContextMenu(tray_menu.get());
  connect(tray, &QSystemTrayIcon::activated, this, &MainWindow::on_tray_activated);
  tray->show();
}

void MainWindow::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) show_window();
}

void MainWindow::update_tray_state(const QString& color_hex, const QString& tooltip) {
  // Runs about once a second: each colour is painted once for the whole run,
  // and the tray is touched only when something really changed.
  if (color_hex != last_tray_color) {
    auto it = tray_icon_cache.find(color_hex);
    if (it == tray_icon_cache.end()) {
      it = tray_icon_cache.emplace(color_hex, create_colored_tray_icon(app_icon, color_hex)).first;
    }
    tray->setIcon(it->second);
    last_tray_color = color_hex;
  }
  if (tooltip != last_tray_tooltip) {
    tray->setToolTip(tooltip);
    last_tray_tooltip = tooltip;
  }
}

}  // namespace q72
