#pragma once
// The interface's one dark look: the application palette (every widget of the
// process, the tray menu included) and the main window's style sheet, whose
// object names are the vocabulary the pages use instead of styling widgets.
#include <QFont>

class QApplication;

namespace q72 {

// Fusion style and the dark palette; called once, before any window exists.
void apply_dark_palette(QApplication& app);

// The application font: Roboto, 10 pt, bold. Roboto has the letters but none
// of the symbols the texts use (▶ ⏸ ✔ …); Qt takes those from the symbol
// font the install script brings (fonts-symbola), through fontconfig's
// fallback, character by character.
QFont application_font();

// Set on the main window (not the application) by its constructor.
extern const char* const STYLESHEET;

}  // namespace q72
