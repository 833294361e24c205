/*
 * Turns clicks on a system tray icon and its menu into signals, and paints the state it is given
 * onto that icon. The constructor builds the menu and its connections before it shows the icon, so
 * an entry is connected by the time it can be clicked. Afterwards show_state compares its
 * arguments with the last ones and reuses icons from a cache keyed by colour.
 */
#include "app/shell/tray.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/shell/tray_icon.h"
#include "app/widgets/pause_presets.h"
#include "app/widgets/slot_guard.h"

namespace q72 {

Tray::Tray(const QIcon& app_icon, QObject* parent) : QObject(parent), app_icon_(app_icon) {
  // A Qt child, deleted by the QObject base and so after the members, menu_ among them.
  icon_ = new QSystemTrayIcon(this);
  // Whatever the real state: the first refresh sets the true icon and text.
  icon_->setIcon(create_colored_tray_icon(app_icon_, "#15803D"));
  icon_->setToolTip(QString::fromUtf8("Q72 Torvel — Aktif"));

  menu_ = std::make_unique<QMenu>();
  act_toggle_ = menu_->addAction(QString::fromUtf8("● Torvelı Durdur / Başlat"));
  connect(act_toggle_, &QAction::triggered, this,
          [this] { run_guarded("tray action", [&] { emit toggle_requested(); }); });

  QMenu* pause_menu = menu_->addMenu(QString::fromUtf8("⏱ Torvelı Geçici Duraklat"));
  // Each entry captures its own minutes by value, so the first emits pause_requested(5).
  for (int minutes : PAUSE_PRESET_MINUTES) {
    QAction* act = pause_menu->addAction(QString::fromUtf8("⏸ %1 Dakika Duraklat").arg(minutes));
    connect(act, &QAction::triggered, this,
            [this, minutes] { run_guarded("tray action", [&] { emit pause_requested(minutes); }); });
  }
  // Resuming shares the pause signal, with 0 as the duration.
  QAction* act_resume = pause_menu->addAction(QString::fromUtf8("▶ Hemen Devam Et"));
  connect(act_resume, &QAction::triggered, this,
          [this] { run_guarded("tray action", [&] { emit pause_requested(0); }); });

  act_reset_ = menu_->addAction(QString::fromUtf8("⚡ DNS Flush / Ağı Sıfırla"));
  connect(act_reset_, &QAction::triggered, this,
          [this] { run_guarded("tray action", [&] { emit emergency_reset_requested(); }); });
  menu_->addSeparator();
  QAction* act_open = menu_->addAction(QString::fromUtf8("▸ Kontrol Panelini Aç"));
  connect(act_open, &QAction::triggered, this, [this] { run_guarded("tray action", [&] { emit open_requested(); }); });
  QAction* act_quit = menu_->addAction(QString::fromUtf8("✖ Torvelı Kapat ve Çık"));
  connect(act_quit, &QAction::triggered, this, [this] { run_guarded("tray action", [&] { emit quit_requested(); }); });

  // setContextMenu takes no ownership; menu_ keeps the menu alive, and the destructor detaches it
  // first.
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Other reasons, such as a middle click or the request for the context menu, do not open the
    // window.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit open_requested();
  });
  icon_->show();
}

// The menu goes with the members, before the tray icon (a Qt child) does.
Tray::~Tray() { icon_->setContextMenu(nullptr); }

void Tray::show_reset_running(bool running) { act_reset_->setEnabled(!running); }

void Tray::show_state(const QString& color_hex, const QString& tooltip) {
  // The constructor's start icon is not recorded in last_color_, so the first colour given here is
  // applied even if it is the same one.
  if (color_hex != last_color_) {
    // The key is the exact string: "#15803d" and "#15803D" would be painted and kept separately.
    auto it = icon_cache_.find(color_hex);
    if (it == icon_cache_.end()) {
      it = icon_cache_.emplace(color_hex, create_colored_tray_icon(app_icon_, color_hex)).first;
    }
    icon_->setIcon(it->second);
    // Recorded after the icon is set, so if painting throws, the next call tries again.
    last_color_ = color_hex;
  }
  if (tooltip != last_tooltip_) {
    icon_->setToolTip(tooltip);
    last_tooltip_ = tooltip;
  }
}

}  // namespace q72
