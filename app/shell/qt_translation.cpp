#include "app/shell/qt_translation.h"

#include <cstdio>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace q72 {

bool install_qt_turkish_translation(QCoreApplication& app) {
  const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(&app);
  // By file name, not by the locale: a machine set to English still shows
  // the Turkish interface.
  if (!translator->load(QString::fromLatin1(QT_TURKISH_CATALOGUE), folder)) {
    delete translator;
    std::fprintf(stderr, "[Q72 Torvel] %s.qm not found in %s; Qt's own buttons stay in English\n",
                 QT_TURKISH_CATALOGUE, folder.toLocal8Bit().constData());
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace q72
