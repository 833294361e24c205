#pragma once
// Qt's own texts (the standard buttons of every box, the file dialog) in
// Turkish, whatever the system's locale: the interface is Turkish on every
// machine, and a box that asks in Turkish must not answer in English.
class QCoreApplication;

namespace q72 {

// The catalogue Qt installs for its base modules, from Qt's translations
// folder (Debian: qttranslations5-l10n).
inline constexpr const char* QT_TURKISH_CATALOGUE = "qtbase_tr";

// Loads the catalogue and installs it on `app`, which owns it from then on.
// False (and one line on standard error) when it cannot be loaded: Qt's own
// texts then stay in English, and nothing else changes.
bool install_qt_turkish_translation(QCoreApplication& app);

}  // namespace q72
