#pragma once
// The interface's one dark look: the application palette (every widget of the
// process, the tray menu included) and the main window's style sheet, whose
// object names are the vocabulary the pages use instead of styling widgets.
class QApplication;

namespace q72 {

// Fusion style and the dark palette; called once, before any window exists.
void _apply_dark_palette(QApplication& app);

// Set on the main window (not the application) by its constructor.
extern const char* const STYLESHEET;

}  // namespace q72
