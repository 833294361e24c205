#pragma once
// The pages' modal boxes. Their texts carry names from the user, the query
// log and the process table, so they are always shown as plain text: a
// program called "<img src=…>" must not be read as markup.
#include <QMessageBox>
#include <QString>

class QWidget;

namespace q72 {

// `default_button` is what Enter answers; NoButton leaves Qt's choice.
QMessageBox::StandardButton show_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                             const QString& text,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                             QMessageBox::StandardButton default_button = QMessageBox::NoButton);

inline void show_information(QWidget* parent, const QString& title, const QString& text) {
  show_message_box(parent, QMessageBox::Information, title, text);
}
inline void show_warning(QWidget* parent, const QString& title, const QString& text) {
  show_message_box(parent, QMessageBox::Warning, title, text);
}

}  // namespace q72
