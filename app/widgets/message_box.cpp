/*
 * Runs one modal box and returns the button that ended it.
 */
#include "app/widgets/message_box.h"

#include <QWidget>

namespace q72 {

QMessageBox::StandardButton show_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton default_button) {
  // Belongs to the whole window, not just the widget that asked; without a parent it stands alone.
  QMessageBox box(icon, title, text, buttons, parent ? parent->window() : nullptr);
  box.setTextFormat(Qt::PlainText);
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
  // exec() runs a nested event loop, so timers and slots still fire while the box is open.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace q72
