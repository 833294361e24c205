// Qt's own texts in the Turkish interface: the buttons of a box and the
// labels of the file dialog come from Qt's Turkish catalogue, whatever the
// locale the machine is set to.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/shell/qt_translation.h"
#include "tests/app/shell/test_app.h"

namespace {

TEST(QtTranslation, BoxesAndTheFileDialogSpeakTurkishOnAnEnglishMachine) {
  QApplication& app = q72test::test_app();
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ASSERT_TRUE(q72::install_qt_turkish_translation(app));

  QMessageBox box(QMessageBox::Question, "Başlık", "Metin",
                  QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  const struct {
    QMessageBox::StandardButton button;
    const char* text;
  } buttons[] = {{QMessageBox::Ok, "Tamam"},
                 {QMessageBox::Yes, "&Evet"},
                 {QMessageBox::No, "&Hayır"},
                 {QMessageBox::Cancel, "İptal"}};
  for (const auto& b : buttons) {
    ASSERT_NE(box.button(b.button), nullptr);
    EXPECT_EQ(box.button(b.button)->text().toStdString(), b.text);
  }

  // The profile import's dialog, as Qt draws it where no desktop offers one.
  QFileDialog dialog(nullptr, "WireGuard Yapılandırma (.conf) Seç");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  EXPECT_EQ(dialog.labelText(QFileDialog::LookIn).toStdString(), "Arama konumu:");
  EXPECT_EQ(dialog.labelText(QFileDialog::FileName).toStdString(), "Dosya a&dı:");
  EXPECT_EQ(dialog.labelText(QFileDialog::Accept).toStdString(), "&Aç");
  EXPECT_EQ(dialog.labelText(QFileDialog::Reject).toStdString(), "İptal");
  QLocale::setDefault(before);
}

}  // namespace
