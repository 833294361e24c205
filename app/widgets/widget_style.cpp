/*
 * Re-applies style-sheet rules to a widget, skipping the work when nothing differs.
 */
#include "app/widgets/widget_style.h"

#include <QStyle>
#include <QWidget>

namespace q72 {

void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

void set_object_name_if_changed(QWidget* widget, const QString& obj_name) {
  if (widget->objectName() == obj_name) return;
  // The name changes first, because repolish matches the rules against the current name.
  widget->setObjectName(obj_name);
  repolish(widget);
}

void set_style_sheet_if_changed(QWidget* widget, const QString& style) {
  if (widget->styleSheet() != style) widget->setStyleSheet(style);
}

}  // namespace q72
