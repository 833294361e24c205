#pragma once
// Restyling a widget after its style-sheet class changed.
#include <QString>

class QWidget;

namespace q72 {

// Makes the style sheet look at the widget again (its object name or a
// property the sheet selects on changed).
void repolish(QWidget* widget);
// Moves a widget to another style-sheet class; touches it only when the name
// really differs, since the refresh asks every second.
void set_object_name_if_changed(QWidget* widget, const QString& obj_name);
// Sets an inline style sheet only when it differs: every set restyles.
void set_style_sheet_if_changed(QWidget* widget, const QString& style);

}  // namespace q72
