// The settings page as built: widget tree, texts, looks, start values from
// the settings and the bindings of every control.
#include "app/settings/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include "app/widgets/reset_busy.h"
#include "app/widgets/slot_guard.h"
#include "engine/core/constants.h"

namespace q72 {

// Builds the page top to bottom in the constructor: helpers make widgets without a parent, each
// build function fills one card and returns it, and the layouts hand ownership to the page as they
// are added. Start values come from the single snapshot in choices_ and are set before a control's
// signal is connected, because the handlers store or apply what they read from the controls.
// Clicks and changes reach those handlers through run_guarded. This table feeds the MTU combo in
// order, and its first entry doubles as the fallback in mtu_choice_index and on_apply_mtu_dns.
const MtuChoice MTU_CHOICES[3] = {
    {1420, "1420 Byte — Standart WireGuard ve Fiber/VDSL Optimizasyonu (Önerilen)"},
    {1360, "1360 Byte — Dar Hat / Mobil Hotspot / PPPoE Maksimum Uyumluluk"},
    {1280, "1280 Byte — Cloudflare WARP ve Katı Ağlar İçin Güvenli MTU"},
};

namespace {

constexpr int CONTROL_HEIGHT = 38;
// Shared by the constructor and show_reset_running, so the button gets exactly its first text back
// when a reset ends.
const char* const NETWORK_RESET_TEXT = "DNS Önbelleğini ve Ağ Yönlendirmelerini Sıfırla";
const char* const CARD_TEXT_STYLE = "font-size: 12px; color: #B3B3B3; font-weight: 700;";

// Returns the card and, through the reference, the layout its content goes into; the caller's
// pointer may be null on entry. The card owns that layout but has no parent itself until the page
// layout takes it.
QFrame* new_card(QVBoxLayout*& layout) {
  auto* card = new QFrame();
  card->setObjectName("Card");
  layout = new QVBoxLayout(card);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(10);
  return card;
}

// Pass wrap for long texts: an unwrapped label asks for the width of its whole line and would
// widen the page.
QLabel* new_label(const char* text, const char* style, bool wrap = false) {
  auto* label = new QLabel(QString::fromUtf8(text));
  label->setStyleSheet(style);
  label->setWordWrap(wrap);
  return label;
}

QPushButton* new_button(const char* text, const char* obj_name, const char* tooltip) {
  auto* btn = new QPushButton(QString::fromUtf8(text));
  btn->setObjectName(obj_name);
  btn->setFixedHeight(CONTROL_HEIGHT);
  btn->setCursor(Qt::PointingHandCursor);
  btn->setToolTip(QString::fromUtf8(tooltip));
  return btn;
}

QComboBox* new_combo() {
  auto* combo = new QComboBox();
  combo->setFixedHeight(CONTROL_HEIGHT);
  // The profile texts are long: sized by its content the combo would widen
  // the page beyond a normal window and bring a horizontal scroll bar. It
  // takes the card's width instead and elides; the list shows them whole.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // With this size policy the minimum width is reckoned from 24 characters, whatever the items'
  // length.
  combo->setMinimumContentsLength(24);
  return combo;
}

QHBoxLayout* new_row() {
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  return row;
}

}  // namespace

// Compares by value and falls back to the first entry: 1280 gives 2, while 1400 matches nothing
// and gives 0, so the combo then shows 1420.
int mtu_choice_index(long long mtu) {
  for (int i = 0; i < static_cast<int>(std::size(MTU_CHOICES)); ++i) {
    if (MTU_CHOICES[i].mtu == mtu) return i;
  }
  return 0;
}

SettingsPage::SettingsPage(EngineApi& engine, QWidget* parent)
    : QScrollArea(parent), engine_(engine), choices_(engine.settings_choices()) {
  // Only the default, set before any control exists; a caller may replace it after construction.
  // window() is evaluated at the call, so the dialog's parent is the top-level window the page
  // sits in by then. Cancelling yields an empty path, which on_import_wg_clicked takes as nothing
  // to do.
  choose_profile_file = [this] {
    return QFileDialog::getOpenFileName(window(), QString::fromUtf8("WireGuard Yapılandırma (.conf) Seç"),
                                        QDir::homePath(),
                                        QString::fromUtf8("WireGuard Conf (*.conf);;Tüm Dosyalar (*)"));
  };

  setObjectName("SettingsScroll");
  // The page follows the viewport's width, which lets labels wrap and combos elide instead of
  // keeping a fixed size.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // A style sheet also reaches child widgets; the object name in the selector confines this
  // background to the scroll area.
  setStyleSheet("QScrollArea#SettingsScroll { background-color: #1E1E1E; border: none; }");

  auto* page = new QWidget();
  page->setObjectName("SettingsScrollPage");
  page->setStyleSheet("QWidget#SettingsScrollPage { background-color: #1E1E1E; }");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(16);

  layout->addWidget(new_label("WireGuard Çekirdek Tüneli, MTU Optimizasyonu ve DNS Filtreleme",
                              "font-size: 18px; font-weight: 700; color: #EAEAEA;"));
  layout->addWidget(build_wg_card());
  layout->addWidget(build_mtu_card());
  layout->addWidget(build_dns_card());
  layout->addWidget(build_options_card());

  auto* reset_row = new_row();
  btn_reset_ = new_button("İstatistikleri Sıfırla", "SecondaryBtn",
                          "Engellenen sorgu sayaçlarını ve canlı trafik günlüğünü sıfırlar.");
  connect(btn_reset_, &QPushButton::clicked, this,
          [this] { run_guarded("statistics reset", [&] { on_reset_stats_clicked(); }); });
  btn_em_set_ = new_button(NETWORK_RESET_TEXT, "DangerBtn",
                           "Tüm DNS yönlendirmelerini, WireGuard tünelini ve Kill Switch kurallarını temizleyip ağı "
                           "varsayılana döndürür.");
  // The page resets nothing itself: it only emits the request, and the button's busy state is set
  // from outside through show_reset_running.
  connect(btn_em_set_, &QPushButton::clicked, this,
          [this] { run_guarded("network reset", [&] { emit emergency_reset_requested(); }); });
  reset_row->addWidget(btn_reset_);
  reset_row->addWidget(btn_em_set_);
  reset_row->addStretch(1);
  layout->addLayout(reset_row);
  layout->addStretch(1);

  // Comes last because a scroll area needs the widget's layout in place before it takes the
  // widget; it owns the page from here on.
  setWidget(page);
}

QWidget* SettingsPage::build_wg_card() {
  QVBoxLayout* wl = nullptr;
  QFrame* card = new_card(wl);
  wl->addWidget(new_label("⚡ WireGuard VPN Tüneli (Cloudflare WARP / Özel Sunucu)",
                          "font-size: 14px; font-weight: 700; color: #34D399;"));
  wl->addWidget(new_label(
      "Şifreli çekirdek WireGuard tüneli kullanın. Thunderbird ve kurumsal e-posta portları (25, 110, 143, 465, 587, "
      "993, 995, 2095, 2096) ile SSH/FTP ve sunucu yönetim portları (20, 21, 22, 2082, 2083, 2086, 2087, 8443) "
      "tünelden etkilenmeden doğrudan çalışır.",
      CARD_TEXT_STYLE, true));

  // Must exist before refresh_wg_profile_label runs below, which writes style and text to it
  // without a null check.
  lbl_wg_profile_status_ = new QLabel();
  lbl_wg_profile_status_->setWordWrap(true);
  // The endpoint and address come from a file the user chose or from the
  // registration reply: shown as they are, never as markup.
  lbl_wg_profile_status_->setTextFormat(Qt::PlainText);
  wl->addWidget(lbl_wg_profile_status_);
  // Filled before the page is first shown.
  refresh_wg_profile_label();

  auto* row = new_row();
  btn_warp_gen_ = new_button(
      "⚡ Ücretsiz WARP VPN Profili Oluştur / Yenile", "PrimaryBtn",
      "Cloudflare WARP üzerinden gerçek X25519 anahtarlarıyla ücretsiz WireGuard VPN profili oluşturur.");
  connect(btn_warp_gen_, &QPushButton::clicked, this,
          [this] { run_guarded("WARP provisioning", [&] { on_provision_warp_clicked(); }); });
  btn_wg_import_ = new_button("▸ Özel WireGuard (.conf) İçe Aktar", "SecondaryBtn",
                              "Kendi WireGuard sunucunuza ait .conf yapılandırma dosyasını seçip içe aktarır.");
  connect(btn_wg_import_, &QPushButton::clicked, this,
          [this] { run_guarded("profile import", [&] { on_import_wg_clicked(); }); });
  row->addWidget(btn_warp_gen_);
  row->addWidget(btn_wg_import_);
  row->addStretch(1);
  wl->addLayout(row);
  return card;
}

QWidget* SettingsPage::build_mtu_card() {
  QVBoxLayout* ml = nullptr;
  QFrame* card = new_card(ml);
  ml->addWidget(new_label("⚡ WireGuard Tüneli MTU Optimizasyonu (Takılma ve Kopma Önleyici)",
                          "font-size: 14px; font-weight: 700; color: #6CB4FF;"));
  ml->addWidget(new_label("Tünel içindeki sitelerin açılmama veya TLS el sıkışmasında takılma sorununu önlemek için "
                          "önerilen WireGuard MTU değerini seçin (fiziksel Wi-Fi MTU değeri korunur):",
                          CARD_TEXT_STYLE, true));

  auto* row = new_row();
  cmb_mtu_ = new_combo();
  // The MTU travels as item data, and on_apply_mtu_dns reads 0 as no selection, so no choice may
  // use 0.
  for (const MtuChoice& c : MTU_CHOICES) cmb_mtu_->addItem(QString::fromUtf8(c.text), c.mtu);
  // Choosing another item has no effect until the button is clicked, as this combo's change signal
  // is not connected.
  cmb_mtu_->setCurrentIndex(mtu_choice_index(choices_.mtu_value));

  btn_apply_mtu_ = new_button("✔ MTU ve DNS Ayarını Şimdi Uygula", "PrimaryBtn",
                              "Seçili WireGuard MTU ve şifreli DoH/DNS profilini uygular ve yerel DNS önbelleğini "
                              "temizler.");
  btn_apply_mtu_->setMinimumWidth(230);
  connect(btn_apply_mtu_, &QPushButton::clicked, this,
          [this] { run_guarded("MTU apply", [&] { on_apply_mtu_dns(); }); });
  row->addWidget(cmb_mtu_, 1);
  row->addWidget(btn_apply_mtu_);
  ml->addLayout(row);
  return card;
}

QWidget* SettingsPage::build_dns_card() {
  QVBoxLayout* dl = nullptr;
  QFrame* card = new_card(dl);
  dl->addWidget(new_label("✔ Upstream Şifreli DoH / DNS Çözümleyici (Yedekli)",
                          "font-size: 14px; font-weight: 700; color: #34D399;"));
  cmb_dns_ = new_combo();
  cmb_dns_->setToolTip(
      QString::fromUtf8("İSS DNS sansürünü ve zehirlemesini aşan şifreli DNS-over-HTTPS (DoH) profilini seçin."));
  for (const auto& [key, info] : DNS_PROFILES) {
    // The key is the item data on_dns_profile_changed stores, so title and description can be
    // reworded without affecting saved settings.
    cmb_dns_->addItem(QString::fromStdString(info.title + " — " + info.description), QString::fromStdString(key));
  }
  // Only a text can name a profile; anything else reads as the default
  // profile, the first one.
  const std::string& stored = choices_.dns_profile;
  const int idx = cmb_dns_->findData(QString::fromStdString(stored));
  // For an unknown key findData gives -1, and setting that would clear the combo. Skipping it
  // keeps index 0, which Qt selected when the first item was added.
  if (idx >= 0) cmb_dns_->setCurrentIndex(idx);
  connect(cmb_dns_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int) { run_guarded("DNS profile change", [&] { on_dns_profile_changed(); }); });
  dl->addWidget(cmb_dns_);
  return card;
}

QWidget* SettingsPage::build_options_card() {
  QVBoxLayout* ol = nullptr;
  QFrame* card = new_card(ol);
  // Each box gets its start value before its signal is connected.
  auto new_option = [&](const char* text, bool checked, const char* tooltip) {
    auto* chk = new QCheckBox(QString::fromUtf8(text));
    // toggled also fires for changes made in code. Were it connected already, a stored true would
    // run on_options_changed, which reads both boxes while their members are still null.
    chk->setChecked(checked);
    chk->setToolTip(QString::fromUtf8(tooltip));
    connect(chk, &QCheckBox::toggled, this,
            [this](bool) { run_guarded("options change", [&] { on_options_changed(); }); });
    ol->addWidget(chk);
    return chk;
  };
  chk_adult_block_ = new_option("Aile Torvelı: +18 / Yetişkin içerikli siteleri engelle", choices_.adult_block,
                                "Açık olduğunda +18 yetişkin içerikli alan adları da engellenir; kapalıyken yalnız "
                                "reklam ve zararlı yazılımlar engellenir.");
  chk_tray_ = new_option("Pencere kapatıldığında sistem tepsisinde (System Tray) çalışmaya devam et",
                         choices_.minimize_to_tray,
                         "Kapatma düğmesine basıldığında uygulamayı tamamen kapatmak yerine bildirim alanına "
                         "küçültür.");
  return card;
}

// The button is disabled for any running reset, but the text depends on both flags: (true, true)
// shows the busy text, (true, false) keeps the normal text on a disabled button, and (false,
// either) restores both.
void SettingsPage::show_reset_running(bool running, bool started_here) {
  btn_em_set_->setEnabled(!running);
  btn_em_set_->setText(QString::fromUtf8(running && started_here ? RESET_BUSY_TEXT : NETWORK_RESET_TEXT));
}

}  // namespace q72
