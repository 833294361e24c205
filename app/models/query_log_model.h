#pragma once
// The query log as a table: one model class behind the logs page's table and
// the dashboard's recent queries. The refresh hands it a copy of the log
// every second; apply() turns the copy into the smallest change (new entries
// inserted at the top, dropped ones removed, changed cells reported), so a
// view keeps its selection with its rows and a round with nothing new sends
// no signal at all.
#include <array>
#include <cstddef>
#include <vector>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include "engine/core/constants.h"

namespace q72 {

class QueryLogModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { TIME, STATUS, DOMAIN, PROGRAM, PROTOCOL, REASON, COLUMN_COUNT };

  // One column per header, in the order of Column (a table without the
  // reason names five); at most `max_rows` of the newest entries are kept.
  QueryLogModel(QStringList headers, std::size_t max_rows, QObject* parent = nullptr);

  // Makes the rows the newest entries of `log` (newest first).
  void apply(const std::vector<TrafficLogEntry>& log);

  const TrafficLogEntry& entry(int row) const { return rows_[static_cast<std::size_t>(row)].entry; }
  // What the cell shows.
  const QString& text(int row, int column) const { return rows_[static_cast<std::size_t>(row)].texts[column]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct Row {
    TrafficLogEntry entry;
    std::array<QString, COLUMN_COUNT> texts;
  };
  static Row make_row(const TrafficLogEntry& entry);
  // Takes the new reading of a kept row's record; reports the cells that changed.
  void replace_row(std::size_t row, const TrafficLogEntry& entry);

  QStringList headers_;
  std::size_t max_rows_;
  std::vector<Row> rows_;
};

// The logs page's view of the log: "BLOCKED" keeps the blocked entries,
// "ALLOWED" the others, any other mode all; a search text keeps the entries
// whose name or program contains it, in any case.
class QueryLogFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit QueryLogFilter(QueryLogModel& source, QObject* parent = nullptr);

  void set_mode(const QString& mode);
  // Trimmed; blank keeps every entry.
  void set_search(const QString& text);

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  const QueryLogModel& source_;
  QString mode_ = QStringLiteral("ALL");
  QString search_;
};

}  // namespace q72
