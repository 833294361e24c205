#pragma once
// The round power button of the dashboard's status card. It paints itself in
// one of three looks (active, paused, off) and, while protection is not off,
// lets a glow pulse slowly around its disc.
#include <QPushButton>
#include <QString>

class QPaintEvent;
class QTimer;

namespace q72 {

inline constexpr int POWER_BUTTON_SIZE = 96;
inline constexpr int PULSE_INTERVAL_MS = 80;
inline constexpr double PULSE_STEP = 0.05;

class ShieldPowerButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ShieldPowerButton(QWidget* parent = nullptr);

  // "ACTIVE", "PAUSED" or "INACTIVE"; the refresh writes it, the next
  // animation step and paint read it. Any other value paints as off.
  QString state_mode = QStringLiteral("ACTIVE");

  double pulse() const { return pulse_; }
  int pulse_direction() const { return dir_; }
  QTimer* pulse_timer() const { return timer_; }

 public slots:
  // One step of the glow, run by the pulse timer.
  void animate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double pulse_ = 0.0;  // 0.0 to 1.0
  int dir_ = 1;         // 1 rising, -1 falling
  QTimer* timer_ = nullptr;
};

}  // namespace q72
