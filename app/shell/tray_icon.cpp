/*
 * Paints in layers on a transparent square: the base icon or a ringed white disc first, the status
 * dot last, on top.
 */
#include "app/shell/tray_icon.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace q72 {

QIcon create_colored_tray_icon(const QIcon& base_icon, const QString& status_color) {
  QPixmap pixmap(TRAY_ICON_SIZE, TRAY_ICON_SIZE);
  pixmap.fill(Qt::transparent);
  const QColor status(status_color);
  {
    // The inner scope ends the painter before the pixmap is handed to the icon.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!base_icon.isNull()) {
      // Centred: 4 + 56 + 4 = 64.
      painter.drawPixmap(4, 4, base_icon.pixmap(56, 56));
    } else {
      painter.setBrush(QColor("#FFFFFF"));
      painter.setPen(QPen(status, 3));
      painter.drawEllipse(6, 6, 52, 52);
    }
    painter.setBrush(status);
    painter.setPen(QPen(QColor("#FFFFFF"), 3));
    painter.drawEllipse(40, 40, 20, 20);
  }
  return QIcon(pixmap);
}

}  // namespace q72
