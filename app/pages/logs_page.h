#pragma once
// The traffic log page: the query log filtered by a search text and a mode,
// and the two actions that put the selected row's name onto the user's block
// or allow list. The page keeps no log of its own: the window hands it a
// copy to show, every second while it is shown and at once when the search
// text or the mode changes (refill_requested).
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "engine/core/constants.h"

#include "engine/service/engine_api.h"

class QLineEdit;
class QTableView;

namespace q72 {

class QueryLogFilter;
class QueryLogModel;

class LogsPage : public QWidget {
  Q_OBJECT

 public:
  explicit LogsPage(EngineApi& engine, QWidget* parent = nullptr);

  // Shows the entries of `log` (newest first) that pass the mode and the
  // search text. The entry that was current stays current wherever it moved
  // to; one that no longer shows leaves no current row, so an action can
  // never fall on whatever slid into its place. The same holds when the mode
  // or the search text changes.
  void show_log(const std::vector<TrafficLogEntry>& log);

  // "ALL", "BLOCKED" or "ALLOWED"; any other text keeps every entry.
  void set_log_filter(const QString& mode);
  const QString& log_filter_mode() const { return filter_mode_; }
  // One program's entries: its name as the search text, every mode.
  void show_program(const QString& name);

  void blacklist_selected_log();
  void whitelist_selected_log();
  // The entry of the table's current row.
  std::optional<TrafficLogEntry> current_entry() const;
  // The entry the row actions act on: of a row the user selected and sees
  // highlighted (the current row when it is selected, else the only
  // selected row). A current cell alone is no choice: the table puts one at
  // (0,0) when it takes the focus with no row selected.
  std::optional<TrafficLogEntry> selected_entry() const;

  QLineEdit* txt_log_search() const { return txt_log_search_; }
  QTableView* logs_table() const { return logs_table_; }

 signals:
  void refill_requested();
  // A name went onto the block or allow list (saved, and the filter follows).
  void user_lists_changed();

 private:
  void add_selected_name_to(UserList list, const QString& box_title, const char* text_after);

  std::optional<TrafficLogEntry> entry_of(const QModelIndex& index) const;

  EngineApi& engine_;
  QString filter_mode_ = QStringLiteral("ALL");
  QueryLogModel* log_model_ = nullptr;
  QueryLogFilter* log_filter_ = nullptr;
  QLineEdit* txt_log_search_ = nullptr;
  QTableView* logs_table_ = nullptr;
};

}  // namespace q72
