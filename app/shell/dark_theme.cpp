/*
 * Sets colours at two levels that have to agree. apply_dark_palette changes the whole application:
 * it installs the Fusion style and then a palette, from which widgets outside the style sheet's
 * reach are painted. STYLESHEET is a constant that acts once a widget is given it; its rules then
 * win over the palette for that widget and its children. application_font just returns a font,
 * which the caller has to install. The same hex values are written out at both levels, #1473E6 for
 * selections among them, so a colour changed in one place must be changed in the other.
 */
#include "app/shell/dark_theme.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyleFactory>

namespace q72 {

// Both setters used here are static in Qt and act on the whole process; the reference makes the
// caller have a QApplication first.
void apply_dark_palette(QApplication& app) {
  // Has to come before setPalette: a change of application style can put the palette back to
  // defaults, and the colours set below could be lost. QApplication takes ownership of the style
  // object, so nothing here deletes it.
  app.setStyle(QStyleFactory::create("Fusion"));
  // Roles not named below, Link for one, get no dark value here and stay with what Qt supplies.
  QPalette pal;
  // Without a colour group, setColor writes the role for the active, inactive and disabled groups
  // alike, so a disabled widget painted from this palette gets the same colours as an enabled one;
  // greyed buttons come from the style sheet's :disabled rules. QColor reads the string at run
  // time: a mistyped one still compiles and gives an invalid colour.
  pal.setColor(QPalette::Window, QColor("#1E1E1E"));
  pal.setColor(QPalette::WindowText, QColor("#EAEAEA"));
  pal.setColor(QPalette::Base, QColor("#1E1E1E"));
  // Striped rows differ from Base by 7 steps per channel (0x1E is 30, 0x25 is 37); the table and
  // list rule in STYLESHEET uses the same pair.
  pal.setColor(QPalette::AlternateBase, QColor("#252525"));
  pal.setColor(QPalette::ToolTipBase, QColor("#2C2C2C"));
  pal.setColor(QPalette::ToolTipText, QColor("#EAEAEA"));
  pal.setColor(QPalette::Text, QColor("#EAEAEA"));
  pal.setColor(QPalette::Button, QColor("#2C2C2C"));
  pal.setColor(QPalette::ButtonText, QColor("#EAEAEA"));
  pal.setColor(QPalette::BrightText, QColor("#FFFFFF"));
  // Equal to selection-background-color in the style sheet's table, list and combo box rules;
  // selections look alike inside and outside the main window only while the two match.
  pal.setColor(QPalette::Highlight, QColor("#1473E6"));
  pal.setColor(QPalette::HighlightedText, QColor("#FFFFFF"));
  QApplication::setPalette(pal);
}

// The size is in points, so it follows the screen's DPI, unlike the px sizes in STYLESHEET: at 96
// DPI, 10 pt is 10 * 96 / 72, about 13.3 px. It shows where a rule names no font-size, as with
// QLabel or QMenu; elsewhere the rule's px value wins. Family and weight are repeated in the style
// sheet, so changing them here alone leaves styled widgets as they were.
QFont application_font() { return QFont("Roboto", 10, QFont::Bold); }

// Rule order matters where two rules of equal weight set the same property:
// the current navigation button keeps its blue under the mouse because its
// rule follows the hover rule, and labels stay transparent inside cards
// because the label rule follows the catch-all QWidget rule.
const char* const STYLESHEET = R"QSS(
QMainWindow, QWidget#MainRoot, QWidget {
    background-color: #1E1E1E;
    color: #EAEAEA;
    font-family: 'Roboto', 'Noto Sans', sans-serif;
    font-weight: 700;
}
QFrame#Sidebar {
    background-color: #252525;
    border-right: 1px solid #383838;
}
QFrame#Card {
    background-color: #252525;
    border: 1px solid #383838;
    border-radius: 10px;
}
QFrame#BrandCard {
    background-color: #262626;
    border: 1px solid #383838;
    border-radius: 10px;
}
QFrame#SubPanel {
    background-color: #262626;
    border: 1px solid #383838;
    border-radius: 8px;
}
QFrame#HeroCardActive {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #1B2B22, stop:1 #252525);
    border: 1.5px solid #2E8B57;
    border-radius: 12px;
}
QFrame#HeroCardPaused {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2C2418, stop:1 #252525);
    border: 1.5px solid #D97706;
    border-radius: 12px;
}
QFrame#HeroCardInactive {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2E1C1C, stop:1 #252525);
    border: 1.5px solid #B91C1C;
    border-radius: 12px;
}
QLabel {
    background-color: transparent;
    font-family: 'Roboto', sans-serif;
    font-weight: 700;
}
QPushButton#NavBtn {
    background-color: #262626;
    color: #D4D4D4;
    text-align: left;
    padding: 10px 14px;
    border-radius: 8px;
    font-family: 'Roboto', sans-serif;
    font-size: 13px;
    font-weight: 700;
    border: 1px solid #383838;
}
QPushButton#NavBtn:hover {
    background-color: #2C2C2C;
    color: #FFFFFF;
    border: 1px solid #525252;
}
QPushButton#NavBtn[active="true"] {
    background-color: #1473E6;
    color: #FFFFFF;
    font-weight: 700;
    border: 1px solid #2680EB;
}
QPushButton#PrimaryBtn {
    background-color: #1473E6;
    color: #FFFFFF;
    border: 1px solid #2680EB;
    border-radius: 8px;
    padding: 8px 14px;
    font-family: 'Roboto', sans-serif;
    font-size: 12px;
    font-weight: 700;
}
QPushButton#PrimaryBtn:hover {
    background-color: #2680EB;
}
QPushButton#PrimaryBtn:disabled {
    background-color: #2C2C2C;
    color: #777777;
    border: 1px solid #383838;
}
QPushButton#WarningBtn {
    background-color: #3A2C16;
    color: #FBBF24;
    border: 1px solid #B45309;
    border-radius: 7px;
    padding: 6px 12px;
    font-family: 'Roboto', sans-serif;
    font-size: 12px;
    font-weight: 700;
}
QPushButton#WarningBtn:hover {
    background-color: #4A381C;
    color: #FDE68A;
}
QPushButton#DangerBtn {
    background-color: #B91C1C;
    color: #FFFFFF;
    border: 1px solid #DC2626;
    border-radius: 8px;
    padding: 8px 14px;
    font-family: 'Roboto', sans-serif;
    font-size: 12px;
    font-weight: 700;
}
QPushButton#DangerBtn:hover {
    background-color: #DC2626;
}
QPushButton#DangerBtn:disabled {
    background-color: #2C2C2C;
    color: #777777;
    border: 1px solid #383838;
}
QPushButton#SecondaryBtn {
    background-color: #2C2C2C;
    color: #EAEAEA;
    border: 1px solid #444444;
    border-radius: 8px;
    padding: 8px 14px;
    font-family: 'Roboto', sans-serif;
    font-size: 12px;
    font-weight: 700;
}
QPushButton#SecondaryBtn:hover {
    background-color: #383838;
    border: 1px solid #555555;
    color: #FFFFFF;
}
QLineEdit, QComboBox, QPlainTextEdit {
    background-color: #1E1E1E;
    color: #EAEAEA;
    border: 1px solid #3E3E3E;
    border-radius: 8px;
    padding: 8px 12px;
    font-family: 'Roboto', sans-serif;
    font-size: 13px;
    font-weight: 700;
}
QLineEdit:focus, QComboBox:focus, QPlainTextEdit:focus {
    border: 1.5px solid #2680EB;
    background-color: #1E1E1E;
}
QComboBox QAbstractItemView {
    background-color: #252525;
    color: #EAEAEA;
    selection-background-color: #1473E6;
    selection-color: #FFFFFF;
    border: 1px solid #444444;
    font-family: 'Roboto', sans-serif;
    font-weight: 700;
}
QTableView, QListWidget {
    background-color: #1E1E1E;
    alternate-background-color: #252525;
    color: #EAEAEA;
    border: 1px solid #383838;
    border-radius: 8px;
    gridline-color: #2E2E2E;
    font-family: 'Roboto', sans-serif;
    font-size: 12px;
    font-weight: 700;
    selection-background-color: #1473E6;
    selection-color: #FFFFFF;
}
QHeaderView::section {
    background-color: #2C2C2C;
    color: #EAEAEA;
    font-family: 'Roboto', sans-serif;
    font-weight: 700;
    font-size: 12px;
    padding: 9px 10px;
    border: none;
    border-right: 1px solid #3A3A3A;
    border-bottom: 1px solid #444444;
}
QHeaderView::section:hover {
    background-color: #383838;
    color: #FFFFFF;
}
QCheckBox {
    background-color: transparent;
    color: #EAEAEA;
    font-family: 'Roboto', sans-serif;
    font-size: 13px;
    font-weight: 700;
    spacing: 10px;
}
QCheckBox::indicator {
    width: 16px;
    height: 16px;
    border: 1px solid #6E6E6E;
    border-radius: 3px;
    background-color: #1E1E1E;
}
QCheckBox::indicator:checked {
    background-color: #1473E6;
    border-color: #2680EB;
}
QMenu {
    background-color: #252525;
    color: #EAEAEA;
    border: 1px solid #444444;
    font-family: 'Roboto', sans-serif;
    font-weight: 700;
    padding: 6px;
}
QMenu::item {
    padding: 7px 20px;
    border-radius: 6px;
}
QMenu::item:selected {
    background-color: #1473E6;
    color: #FFFFFF;
}
QScrollBar:vertical {
    background: #1E1E1E;
    width: 12px;
    margin: 0;
}
QScrollBar::handle:vertical {
    background: #525252;
    min-height: 36px;
    border-radius: 5px;
    margin: 2px;
}
QScrollBar::handle:vertical:hover {
    background: #6E6E6E;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical,
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    height: 0;
    background: transparent;
}
QScrollBar:horizontal {
    background: #1E1E1E;
    height: 12px;
    margin: 0;
}
QScrollBar::handle:horizontal {
    background: #525252;
    min-width: 36px;
    border-radius: 5px;
    margin: 2px;
}
QScrollBar::handle:horizontal:hover {
    background: #6E6E6E;
}
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal,
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal {
    width: 0;
    background: transparent;
}
)QSS";

}  // namespace q72
