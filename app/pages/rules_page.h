#pragma once
// The rules page: the active rule count with the online update button, and
// the three list cards (allow list, split-tunnel list, block list), each
// with its input, list and remove button. Every edit is checked, saved at
// once and redrawn; allow and block edits rebuild the filter's user sets.
#include <string>

#include <QString>
#include <QWidget>

#include "engine/service/engine_api.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace q72 {


class RulesPage : public QWidget {
  Q_OBJECT

 public:
  explicit RulesPage(EngineApi& engine, QWidget* parent = nullptr);

  // Redraws the three lists (allow and block ascending by code point, split
  // in stored order) and the rule count from the settings and the filter.
  void reload_rule_lists();
  // While the online update runs its button is disabled and says so: that
  // is what keeps a second download from starting.
  void set_update_running(bool running);

  void add_to_whitelist();
  void remove_from_whitelist();
  void add_to_split_tunnel();
  void remove_from_split_tunnel();
  void add_to_blacklist();
  void remove_from_blacklist();

  QLabel* lbl_rules_summary() const { return lbl_rules_summary_; }
  QPushButton* btn_update_online() const { return btn_update_online_; }
  QLineEdit* txt_white_domain() const { return txt_white_domain_; }
  QLineEdit* txt_split_ip() const { return txt_split_ip_; }
  QLineEdit* txt_black_domain() const { return txt_black_domain_; }
  QListWidget* list_white() const { return list_white_; }
  QListWidget* list_split() const { return list_split_; }
  QListWidget* list_black() const { return list_black_; }

 signals:
  void online_update_requested();
  // The allow or block list changed: the window's status displays follow.
  void filter_lists_changed();

 private:
  void add_name(QLineEdit* input, UserList list, const QString& box_title);
  void remove_name(QListWidget* view, UserList list);
  QString summary_text() const;

  EngineApi& engine_;
  QLabel* lbl_rules_summary_ = nullptr;
  QPushButton* btn_update_online_ = nullptr;
  QLineEdit* txt_white_domain_ = nullptr;
  QLineEdit* txt_split_ip_ = nullptr;
  QLineEdit* txt_black_domain_ = nullptr;
  QListWidget* list_white_ = nullptr;
  QListWidget* list_split_ = nullptr;
  QListWidget* list_black_ = nullptr;
};

}  // namespace q72
