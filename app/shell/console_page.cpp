// The command console page: the engine's command log as read-only text,
// filled by the live refresh while the page is current.
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/shell/main_window.h"
#include "app/widgets/slot_guard.h"
#include "engine/service/engine_api.h"

namespace q72 {

QWidget* MainWindow::build_console_page() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(14);

  auto* top_row = new QHBoxLayout();
  auto* lbl_h = new QLabel(QString::fromUtf8("İşlem ve Ağ Günlüğü"));
  lbl_h->setStyleSheet("font-size: 18px; font-weight: 700; color: #EAEAEA;");
  top_row->addWidget(lbl_h, 1);
  auto* btn_clear = new QPushButton(QString::fromUtf8("Günlüğü Temizle"));
  btn_clear->setObjectName("SecondaryBtn");
  btn_clear->setFixedHeight(36);
  connect(btn_clear, &QPushButton::clicked, this,
          [this] { run_guarded("console clear", [&] { clear_command_console(); }); });
  top_row->addWidget(btn_clear);
  layout->addLayout(top_row);

  auto* lbl_sub =
      new QLabel(QString::fromUtf8("Uygulanan ağ, DNS ve koruma işlemlerinin kaydı aşağıda canlı olarak listelenir:"));
  lbl_sub->setStyleSheet("font-size: 12px; color: #B3B3B3; font-weight: 700;");
  layout->addWidget(lbl_sub);

  txt_console = new QPlainTextEdit();
  txt_console->setReadOnly(true);
  txt_console->setStyleSheet(
      "font-family: 'Roboto Mono', monospace; font-size: 12px; font-weight: 700; background-color: #1A1A1A; "
      "color: #EAEAEA; border: 1px solid #383838; border-radius: 8px;");
  layout->addWidget(txt_console, 1);
  return page;
}

// The on-disk command log keeps everything; only the in-memory one (which
// the service guards against concurrent appends) is emptied.
void MainWindow::clear_command_console() {
  engine.clear_command_logs();
  txt_console->clear();
}

}  // namespace q72
