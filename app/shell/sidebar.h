#pragma once
// The window's sidebar: the brand, one button per page (its position is the
// page's index), the network reset and the status card. It shows what the
// window hands it and reports the user's clicks through its signals.
#include <vector>

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace q72 {

class Sidebar : public QFrame {
  Q_OBJECT

 public:
  // `page_texts` in page order; `rules_count` for the status card until the
  // first refresh.
  Sidebar(const std::vector<QString>& page_texts, long long rules_count, QWidget* parent = nullptr);

  // Marks exactly the button at `index` (none for an unknown index).
  void mark_current(int index);
  void show_status(const QString& text, const QString& style);
  void show_rules(const QString& text);
  // While a network reset runs its button is disabled; it shows the busy
  // text when it started the reset.
  void show_reset_running(bool running, bool started_here);

  const std::vector<QPushButton*>& nav_buttons() const { return nav_buttons_; }
  QLabel* lbl_side_status() const { return lbl_side_status_; }
  QLabel* lbl_side_rules() const { return lbl_side_rules_; }
  QPushButton* btn_emergency() const { return btn_emergency_; }

 signals:
  void page_requested(int index);
  void emergency_reset_requested();

 private:
  std::vector<QPushButton*> nav_buttons_;
  QLabel* lbl_side_status_ = nullptr;
  QLabel* lbl_side_rules_ = nullptr;
  QPushButton* btn_emergency_ = nullptr;
};

}  // namespace q72
