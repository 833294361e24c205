// The tunnel card: the status line of the stored profile, WARP provisioning on
// a worker of its own and the import of the user's own .conf file.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBoundaryFinder>

#include "app/settings/settings_page.h"
#include "app/widgets/slot_guard.h"

namespace q72 {

namespace {

const char* const VALID_STYLE =
    "font-size: 12px; font-weight: 700; color: #34D399; background-color: #1B2B22; border: 1px solid #2E8B57; "
    "border-radius: 8px; padding: 8px 12px;";
const char* const NO_PROFILE_STYLE =
    "font-size: 12px; font-weight: 700; color: #FBBF24; background-color: #2C2418; border: 1px solid #B45309; "
    "border-radius: 8px; padding: 8px 12px;";
const char* const NO_PROFILE_TEXT =
    "⚠ Henüz aktif WireGuard sunucu profili yok. Ücretsiz Cloudflare WARP oluşturabilir veya .conf dosyası "
    "yükleyebilirsiniz.";
// A profile value can be one token wider than the page (a legal host name
// has up to 253 characters, and a hand-made file may hold anything): past
// its first characters such a run gets a zero-width space after every
// character, so the status line breaks inside it instead of pushing the
// page wider than the window.
QString breakable(const QString& value) {
  constexpr int LONG_RUN = 24;
  const QChar ZERO_WIDTH_SPACE(0x200B);
  QString out;
  out.reserve(value.size() * 2);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, value);
  int start = 0;
  int run = 0;
  for (int end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
    const QString piece = value.mid(start, end - start);
    start = end;
    out += piece;
    run = piece.at(0).isSpace() ? 0 : run + 1;
    if (run >= LONG_RUN) out += ZERO_WIDTH_SPACE;
  }
  return out;
}

const char* const WARP_IDLE_TEXT = "⚡ Ücretsiz WARP VPN Profili Oluştur / Yenile";
const char* const WARP_BUSY_TEXT = "⏳ WARP Profili Oluşturuluyor...";
const char* const WARP_TITLE = "Cloudflare WARP Profili";

}  // namespace

void SettingsPage::refresh_wg_profile_label() {
  // Never throws: a profile that cannot be read is described as no profile.
  const WireGuardProfileInfo info = engine_.get_wireguard_profile_info();
  if (info.valid == "1") {
    lbl_wg_profile_status_->setStyleSheet(VALID_STYLE);
    const QString address = breakable(QString::fromStdString(info.address));
    const QString endpoint = breakable(QString::fromStdString(info.endpoint));
    lbl_wg_profile_status_->setText(QString::fromUtf8("✔ Aktif Profil: ") + QString::fromStdString(info.kind) +
                                    QString::fromUtf8("  •  Tünel IP: ") + address +
                                    QString::fromUtf8("  •  Uç Nokta: ") + endpoint +
                                    QString::fromUtf8("  (E-Posta ve SSH/cPanel portları doğrudan geçer)"));
  } else {
    lbl_wg_profile_status_->setStyleSheet(NO_PROFILE_STYLE);
    lbl_wg_profile_status_->setText(QString::fromUtf8(NO_PROFILE_TEXT));
  }
}

void SettingsPage::on_provision_warp_clicked() {
  // The disabled button is what keeps a second provisioning from starting.
  btn_warp_gen_->setEnabled(false);
  btn_warp_gen_->setText(QString::fromUtf8(WARP_BUSY_TEXT));
  // The window owns the worker, so its destructor waits for the thread.
  emit worker_requested(
      QString::fromUtf8(WARP_TITLE), [&e = engine_] { return e.provision_cloudflare_warp(); },
      [this](const QString& act_title, bool ok, const QString& msg) {
        run_guarded("WARP completion", [&] { warp_done(act_title, ok, msg); });
      });
}

void SettingsPage::warp_done(const QString& act_title, bool ok, const QString& msg) {
  btn_warp_gen_->setEnabled(true);
  btn_warp_gen_->setText(QString::fromUtf8(WARP_IDLE_TEXT));
  refresh_wg_profile_label();
  emit refresh_requested();
  show_box(ok, QString::fromUtf8(ok ? "Tamamlandı — " : "Uyarı — ") + act_title, msg);
}

void SettingsPage::on_import_wg_clicked() {
  const QString path = choose_profile_file();
  if (path.isEmpty()) return;
  // Every failure, an unreadable or invalid file among them, comes back as a
  // result; the stored profile is replaced only by a usable one.
  const ActionResult result = engine_.import_wireguard_conf(path.toStdString());
  refresh_wg_profile_label();
  emit refresh_requested();
  show_box(result.ok,
           QString::fromUtf8(result.ok ? "WireGuard Profili Yüklendi" : "Geçersiz Profil"),
           QString::fromStdString(result.message));
}

void SettingsPage::show_box(bool ok, const QString& title, const QString& text) {
  // The texts carry an endpoint from a file or a network reply: plain text.
  QMessageBox box(ok ? QMessageBox::Information : QMessageBox::Warning, title, text, QMessageBox::Ok, window());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace q72
