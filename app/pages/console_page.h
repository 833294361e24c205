#pragma once
// Page 5 of the window: the engine's command log as read-only text, refilled
// from the engine's copy while the page is current, and the button that
// empties it.
#include <string>
#include <vector>

#include <QWidget>

#include "engine/service/engine_api.h"

class QPlainTextEdit;
class QPushButton;

namespace q72 {

// The console's text: one block per record, newest first, each ended by a
// rule of 72 dashes; nothing after the last rule.
std::string console_text(const std::vector<CommandExecLog>& records);

class ConsolePage : public QWidget {
  Q_OBJECT

 public:
  explicit ConsolePage(EngineApi& engine, QWidget* parent = nullptr);

  // Shows the engine's command log as it is now. The text is handed over
  // only on a change, so the reader's scroll position and selection survive
  // the refreshes in between.
  void refresh();

  QPlainTextEdit* txt_console() const { return txt_console_; }
  QPushButton* btn_clear() const { return btn_clear_; }

 private:
  void clear_command_console();

  EngineApi& engine_;
  QPlainTextEdit* txt_console_ = nullptr;
  QPushButton* btn_clear_ = nullptr;
};

}  // namespace q72
