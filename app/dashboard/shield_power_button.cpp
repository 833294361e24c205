/*
 * Draws a power button entirely by itself and animates a glow around it. A timer moves a phase
 * between 0 and 1 and asks for a repaint; painting turns the phase into the glow's radius and
 * opacity. The mode string, written from outside, picks the colours and whether there is a glow.
 */
#include "app/dashboard/shield_power_button.h"

#include <QBrush>
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QTimer>

namespace q72 {

ShieldPowerButton::ShieldPowerButton(QWidget* parent) : QPushButton(parent) {
  setFixedSize(POWER_BUTTON_SIZE, POWER_BUTTON_SIZE);
  setCursor(Qt::PointingHandCursor);
  // The timer is a child of the button, so it ends with it, and it runs from the start in every
  // mode.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &ShieldPowerButton::animate);
  timer_->start(PULSE_INTERVAL_MS);
}

void ShieldPowerButton::animate() {
  // Nobody sees a hidden or minimized button: hold the phase, paint nothing.
  if (!isVisible() || window()->isMinimized()) return;
  if (state_mode == QLatin1String("INACTIVE")) {
    if (pulse_ != 0.0) {
      pulse_ = 0.0;
      update();
    }
    return;
  }
  // About 20 steps of 0.05 at 80 ms lead from one end to the other, so a full breath takes about
  // 3.2 seconds.
  pulse_ += PULSE_STEP * dir_;
  // Repeated adding of 0.05 is inexact and may overshoot; clamping keeps the phase in range before
  // the direction turns.
  if (pulse_ >= 1.0) {
    pulse_ = 1.0;
    dir_ = -1;
  } else if (pulse_ <= 0.0) {
    pulse_ = 0.0;
    dir_ = 1;
  }
  update();
}

// The base class is not called, so no button frame or text is drawn.
void ShieldPowerButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double cx = width() / 2.0;
  const double cy = height() / 2.0;
  // Leaves its own brush and no pen in the painter, so each branch must set the disc's brush and
  // pen after calling it.
  const auto glow = [&](double outer_r, const QColor& color) {
    painter.setBrush(color);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(cx - outer_r, cy - outer_r, outer_r * 2, outer_r * 2));
  };

  QColor pen_col;
  if (state_mode == QLatin1String("ACTIVE")) {
    // The alpha is cut toward zero, never rounded: 53.5 gives 53.
    glow(40.0 + pulse_ * 5.0, QColor(21, 128, 61, static_cast<int>(55 - pulse_ * 30)));
    QLinearGradient grad(0, 0, width(), height());
    grad.setColorAt(0.0, QColor("#16A34A"));
    grad.setColorAt(1.0, QColor("#15803D"));
    painter.setBrush(QBrush(grad));
    painter.setPen(QPen(QColor("#86EFAC"), 2.5));
    pen_col = QColor("#FFFFFF");
  } else if (state_mode == QLatin1String("PAUSED")) {
    // At phase 0.5 the radius is 42.25 and the alpha 45: the glow fades as it grows.
    glow(40.0 + pulse_ * 4.5, QColor(245, 158, 11, static_cast<int>(60 - pulse_ * 30)));
    painter.setBrush(QColor("#F59E0B"));
    painter.setPen(QPen(QColor("#FDE68A"), 2.5));
    pen_col = QColor("#FFFFFF");
  } else {
    painter.setBrush(QColor("#262626"));
    painter.setPen(QPen(QColor("#F87171"), 3.0));
    pen_col = QColor("#F87171");
  }

  // Smaller than the glow's least radius of 40, so a rim of it shows around the disc.
  const double r = 36.0;
  painter.drawEllipse(QRectF(cx - r, cy - r, r * 2, r * 2));

  painter.setPen(QPen(pen_col, 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  // drawArc counts in sixteenths of a degree: 2080 is 130° and 4480 a sweep of 280°.
  const double arc_r = 13.0;
  // From 130° round the bottom to 50°: the gap at twelve o'clock holds the bar.
  painter.drawArc(QRectF(cx - arc_r, cy - arc_r + 2, arc_r * 2, arc_r * 2), 2080, 4480);
  painter.drawLine(static_cast<int>(cx), static_cast<int>(cy - 15), static_cast<int>(cx), static_cast<int>(cy - 2));
}

}  // namespace q72
