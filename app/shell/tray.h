#pragma once
// The window's tray icon and its menu: the protection actions without
// opening the window, and the way back to it. It shows the colour and text
// the window hands it and reports the menu's entries through its signals.
#include <map>
#include <memory>

#include <QIcon>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace q72 {

class Tray : public QObject {
  Q_OBJECT

 public:
  // Shown at once, in the start colour; the window's first refresh sets the
  // true icon and text.
  explicit Tray(const QIcon& app_icon, QObject* parent = nullptr);
  ~Tray() override;

  // Runs about once a second: each colour is painted once for the whole run,
  // and the tray is touched only when something really changed.
  void show_state(const QString& color_hex, const QString& tooltip);
  // The reset's entry is disabled while a network reset runs.
  void show_reset_running(bool running);

  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_.get(); }
  QAction* toggle_action() const { return act_toggle_; }
  QAction* reset_action() const { return act_reset_; }
  // What show_state last set, and how many colours it has painted.
  const QString& shown_color() const { return last_color_; }
  const QString& shown_tooltip() const { return last_tooltip_; }
  std::size_t painted_colors() const { return icon_cache_.size(); }

 signals:
  void toggle_requested();
  // 0 resumes at once.
  void pause_requested(int minutes);
  void emergency_reset_requested();
  // A click or double click on the icon, or the menu's open entry.
  void open_requested();
  void quit_requested();

 private:
  QIcon app_icon_;
  QSystemTrayIcon* icon_ = nullptr;
  std::unique_ptr<QMenu> menu_;  // no Qt parent; lives as long as the tray icon
  QAction* act_toggle_ = nullptr;
  QAction* act_reset_ = nullptr;
  std::map<QString, QIcon> icon_cache_;
  QString last_color_;
  QString last_tooltip_;
};

}  // namespace q72
