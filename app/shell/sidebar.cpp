// The sidebar (brand, page buttons, network reset, status card) and the
// switch between pages.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <filesystem>
#include <utility>

#include "app/shell/main_window.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/widget_style.h"
#include "common/text_util.h"
#include "engine/core/constants.h"
#include "engine/service/engine_api.h"

namespace q72 {

namespace {

// Button text per page, in page order: a button's position is its page index.
const std::pair<const char*, int> NAV_ITEMS[] = {
    {"Kontrol Paneli", PageIndex::Dashboard},       {"Canlı DNS Trafiği", PageIndex::Logs},
    {"İzin Listesi ve Kurallar", PageIndex::Rules}, {"Uygulama Denetçisi", PageIndex::Scanner},
    {"Ağ ve VPN Ayarları", PageIndex::Settings},    {"İşlem Günlüğü", PageIndex::Console},
};

}  // namespace

QFrame* MainWindow::build_sidebar() {
  auto* frame = new QFrame();
  frame->setObjectName("Sidebar");
  frame->setFixedWidth(260);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(16, 20, 16, 18);
  layout->setSpacing(10);

  auto* brand_card = new QFrame();
  brand_card->setObjectName("BrandCard");
  auto* brand_row = new QHBoxLayout(brand_card);
  brand_row->setContentsMargins(12, 10, 12, 10);
  brand_row->setSpacing(10);
  auto* lbl_logo = new QLabel();
  const std::filesystem::path logo_png = ASSETS_DIR / "icon_64.png";
  std::error_code ec;
  if (std::filesystem::exists(logo_png, ec)) {
    QPixmap pix(QString::fromStdString(logo_png.string()));
    if (!pix.isNull()) lbl_logo->setPixmap(pix.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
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

  nav_buttons.clear();
  for (const auto& [text, index] : NAV_ITEMS) {
    auto* btn = new QPushButton(QString::fromUtf8(text));
    btn->setObjectName("NavBtn");
    btn->setFixedHeight(40);
    btn->setCursor(Qt::PointingHandCursor);
    connect(btn, &QPushButton::clicked, this,
            [this, index = index] { run_guarded("page switch", [&] { switch_page(index); }); });
    layout->addWidget(btn);
    nav_buttons.push_back(btn);
  }
  layout->addStretch(1);

  auto* btn_side_emergency = new QPushButton(QString::fromUtf8("Ağ Ayarlarını Sıfırla"));
  btn_side_emergency->setObjectName("DangerBtn");
  btn_side_emergency->setFixedHeight(38);
  btn_side_emergency->setCursor(Qt::PointingHandCursor);
  connect(btn_side_emergency, &QPushButton::clicked, this,
          [this] { run_guarded("network reset", [&] { on_emergency_reset_clicked(); }); });
  layout->addWidget(btn_side_emergency);

  auto* footer_card = new QFrame();
  footer_card->setObjectName("Card");
  auto* fl = new QVBoxLayout(footer_card);
  fl->setContentsMargins(12, 10, 12, 10);
  fl->setSpacing(4);
  lbl_side_status = new QLabel(QString::fromUtf8("Torvel Aktif"));
  lbl_side_status->setWordWrap(true);
  lbl_side_status->setTextFormat(Qt::PlainText);
  lbl_side_status->setStyleSheet("color: #34D399; font-weight: 700; font-size: 12px;");
  lbl_side_rules =
      new QLabel(QString::fromStdString(group_thousands(engine.status().rules_count)) + " Kural Aktif");
  lbl_side_rules->setStyleSheet("color: #B3B3B3; font-weight: 700; font-size: 11px;");
  lbl_side_rules->setTextFormat(Qt::PlainText);
  fl->addWidget(lbl_side_status);
  fl->addWidget(lbl_side_rules);
  layout->addWidget(footer_card);
  return frame;
}

void MainWindow::switch_page(int idx) {
  pages->setCurrentIndex(idx);
  for (std::size_t i = 0; i < nav_buttons.size(); ++i) {
    nav_buttons[i]->setProperty("active", QString::fromLatin1(static_cast<int>(i) == idx ? "true" : "false"));
    repolish(nav_buttons[i]);
  }
  if (idx == PageIndex::Scanner) {
    refresh_scanner_table();
  } else if (idx == PageIndex::Settings) {
    refresh_wg_profile_label();
  }
  refresh_ui();
}

void MainWindow::set_obj_name_if_changed(QWidget* widget, const QString& obj_name) {
  set_object_name_if_changed(widget, obj_name);
}

}  // namespace q72
