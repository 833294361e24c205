/*
 * Builds a fixed-width column of widgets once, in the constructor, and keeps pointers to those
 * that change later. Clicks leave as signals and change nothing here by themselves; the visible
 * state follows when the owner calls the mark and show methods. A button's place in nav_buttons_
 * is the index both in the emitted signal and in mark_current, so the two must stay in the same
 * order.
 */
#include "app/shell/sidebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>
#include <filesystem>

#include "app/widgets/reset_busy.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/widget_style.h"
#include "common/text_util.h"
#include "engine/core/constants.h"

namespace q72 {

namespace {

// Shared by the constructor and show_reset_running, so the button returns to exactly the text it
// started with.
const char* const RESET_IDLE_TEXT = "Ağ Ayarlarını Sıfırla";

}  // namespace

Sidebar::Sidebar(const std::vector<QString>& page_texts, long long rules_count, QWidget* parent) : QFrame(parent) {
  setObjectName("Sidebar");
  setFixedWidth(260);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 20, 16, 18);
  layout->setSpacing(10);

  // Widgets made without a parent here get one when they are added to a layout, and are deleted
  // with it.
  auto* brand_card = new QFrame();
  brand_card->setObjectName("BrandCard");
  auto* brand_row = new QHBoxLayout(brand_card);
  brand_row->setContentsMargins(12, 10, 12, 10);
  brand_row->setSpacing(10);
  auto* lbl_logo = new QLabel();
  const std::filesystem::path logo_png = ASSETS_DIR / "icon_64.png";
  // With an error code exists() reports a failed lookup as false instead of throwing, and the logo
  // just stays empty.
  std::error_code ec;
  if (std::filesystem::exists(logo_png, ec)) {
    QPixmap pix(QString::fromStdString(logo_png.string()));
    // The aspect ratio is kept, so a 64x32 picture becomes 40x20 and is not stretched to the
    // square.
    if (!pix.isNull()) lbl_logo->setPixmap(pix.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  // Fixed even without a picture, so the title beside it keeps its place.
  lbl_logo->setFixedSize(42, 42);
  brand_row->addWidget(lbl_logo);
  auto* title_col = new QVBoxLayout();
  title_col->setSpacing(2);
  auto* lbl_title = new QLabel("Q72 Torvel");
  lbl_title->setStyleSheet("font-size: 15px; font-weight: 700; color: #34D399; letter-spacing: 0.3px;");
  auto* lbl_sub = new QLabel(QString::fromUtf8("Reklam ve Ağ Koruması"));
  lbl_sub->setStyleSheet("font-size: 11px; color: #B3B3B3; font-weight: 700;");
  title_col->addWidget(lbl_title);
  title_col->addWidget(lbl_sub);
  brand_row->addLayout(title_col, 1);
  layout->addWidget(brand_card);
  layout->addSpacing(4);

  auto* lbl_menu_sec = new QLabel(QString::fromUtf8("MENÜ"));
  lbl_menu_sec->setStyleSheet(
      "font-size: 11px; font-weight: 700; color: #9A9A9A; letter-spacing: 0.8px; padding-left: 4px;");
  layout->addWidget(lbl_menu_sec);

  // The index is captured by value because the click handlers outlive the loop; the second button
  // emits 1.
  for (int index = 0; index < static_cast<int>(page_texts.size()); ++index) {
    auto* btn = new QPushButton(page_texts[index]);
    btn->setObjectName("NavBtn");
    btn->setFixedHeight(40);
    btn->setCursor(Qt::PointingHandCursor);
    connect(btn, &QPushButton::clicked, this,
            [this, index] { run_guarded("page switch", [&] { emit page_requested(index); }); });
    layout->addWidget(btn);
    nav_buttons_.push_back(btn);
  }
  // Takes the spare height, which keeps the reset button and the status card at the bottom.
  layout->addStretch(1);

  btn_emergency_ = new QPushButton(QString::fromUtf8(RESET_IDLE_TEXT));
  btn_emergency_->setObjectName("DangerBtn");
  btn_emergency_->setFixedHeight(38);
  btn_emergency_->setCursor(Qt::PointingHandCursor);
  // The guard also covers slots connected directly to the signal, since those run inside the emit.
  connect(btn_emergency_, &QPushButton::clicked, this,
          [this] { run_guarded("network reset", [&] { emit emergency_reset_requested(); }); });
  layout->addWidget(btn_emergency_);

  auto* footer_card = new QFrame();
  footer_card->setObjectName("Card");
  auto* fl = new QVBoxLayout(footer_card);
  fl->setContentsMargins(12, 10, 12, 10);
  fl->setSpacing(4);
  lbl_side_status_ = new QLabel(QString::fromUtf8("Torvel Aktif"));
  lbl_side_status_->setWordWrap(true);
  // Keeps Qt from guessing that a status text is markup.
  lbl_side_status_->setTextFormat(Qt::PlainText);
  lbl_side_status_->setStyleSheet("color: #34D399; font-weight: 700; font-size: 12px;");
  lbl_side_rules_ =
      new QLabel(QString::fromStdString(group_thousands(rules_count)) + " Kural Aktif");
  lbl_side_rules_->setStyleSheet("color: #B3B3B3; font-weight: 700; font-size: 11px;");
  lbl_side_rules_->setTextFormat(Qt::PlainText);
  fl->addWidget(lbl_side_status_);
  fl->addWidget(lbl_side_rules_);
  layout->addWidget(footer_card);
}

void Sidebar::mark_current(int index) {
  for (std::size_t i = 0; i < nav_buttons_.size(); ++i) {
    // Qt does not restyle a widget when a dynamic property changes, so each button is repolished
    // after the property is set.
    nav_buttons_[i]->setProperty("active", QString::fromLatin1(static_cast<int>(i) == index ? "true" : "false"));
    repolish(nav_buttons_[i]);
  }
}

void Sidebar::show_status(const QString& text, const QString& style) {
  lbl_side_status_->setText(text);
  set_style_sheet_if_changed(lbl_side_status_, style);
}

void Sidebar::show_rules(const QString& text) { lbl_side_rules_->setText(text); }

// Three outcomes: idle is enabled with the idle text, a reset started here is disabled with the
// busy text, and one started elsewhere is disabled but keeps the idle text.
void Sidebar::show_reset_running(bool running, bool started_here) {
  btn_emergency_->setEnabled(!running);
  btn_emergency_->setText(QString::fromUtf8(running && started_here ? RESET_BUSY_TEXT : RESET_IDLE_TEXT));
}

}  // namespace q72
