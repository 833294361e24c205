/*
 * Turns the engine's command records into one plain text and shows it in a read-only box.
 * refresh() takes a snapshot, builds the whole text anew and hands it to the box if it differs
 * from what is there. The clear button empties the engine's log and then the box.
 */
#include "app/pages/console_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widgets/slot_guard.h"
#include "common/text_util.h"

namespace q72 {

// Records are written in the order given. One with code 0 and no output takes three lines: the
// heading, the command and the rule.
std::string console_text(const std::vector<CommandExecLog>& records) {
  static const std::string RULE(72, '-');
  std::string out;
  // Roughly what a record takes, so a full log is built without regrowing.
  out.reserve(records.size() * 256);
  bool first = true;
  // The line break goes before each piece except the first, so none is left after the last rule.
  const auto piece = [&](const std::string& text) {
    if (!first) out += '\n';
    out += text;
    first = false;
  };
  for (const CommandExecLog& r : records) {
    // Code 0 reads "OK"; code 5 reads "ERR(5)".
    const std::string status = r.returncode == 0 ? "OK" : "ERR(" + std::to_string(r.returncode) + ")";
    piece("[" + r.formatted_time() + "] [" + r.action_name + "] [" + status + "] (" + format_fixed(r.duration_ms, 1) +
          " ms)\n  $ " + r.command);
    if (!r.stdout_text.empty()) piece("  STDOUT: " + r.stdout_text);
    if (!r.stderr_text.empty()) piece("  STDERR: " + r.stderr_text);
    piece(RULE);
  }
  return out;
}

ConsolePage::ConsolePage(EngineApi& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(14);

  auto* top_row = new QHBoxLayout();
  auto* lbl_h = new QLabel(QString::fromUtf8("İşlem ve Ağ Günlüğü"));
  lbl_h->setStyleSheet("font-size: 18px; font-weight: 700; color: #EAEAEA;");
  top_row->addWidget(lbl_h, 1);
  btn_clear_ = new QPushButton(QString::fromUtf8("Günlüğü Temizle"));
  btn_clear_->setObjectName("SecondaryBtn");
  btn_clear_->setFixedHeight(36);
  connect(btn_clear_, &QPushButton::clicked, this,
          [this] { run_guarded("console clear", [&] { clear_command_console(); }); });
  top_row->addWidget(btn_clear_);
  layout->addLayout(top_row);

  auto* lbl_sub =
      new QLabel(QString::fromUtf8("Uygulanan ağ, DNS ve koruma işlemlerinin kaydı aşağıda canlı olarak listelenir:"));
  lbl_sub->setStyleSheet("font-size: 12px; color: #B3B3B3; font-weight: 700;");
  layout->addWidget(lbl_sub);

  txt_console_ = new QPlainTextEdit();
  txt_console_->setReadOnly(true);
  txt_console_->setStyleSheet(
      "font-family: 'Roboto Mono', monospace; font-size: 12px; font-weight: 700; background-color: #1A1A1A; "
      "color: #EAEAEA; border: 1px solid #383838; border-radius: 8px;");
  layout->addWidget(txt_console_, 1);
}

void ConsolePage::refresh() {
  // The comparison is with the box's own content, not a remembered copy, so clearing the box
  // elsewhere needs no extra bookkeeping here.
  const QString text = QString::fromStdString(console_text(engine_.command_logs_snapshot()));
  if (txt_console_->toPlainText() != text) txt_console_->setPlainText(text);
}

// The on-disk command log keeps everything; only the in-memory one (which
// the service guards against concurrent appends) is emptied.
void ConsolePage::clear_command_console() {
  // The engine's log goes first, since a refresh builds its text from there. Clearing the box as
  // well shows the result at once, without waiting for the next refresh.
  engine_.clear_command_logs();
  txt_console_->clear();
}

}  // namespace q72
