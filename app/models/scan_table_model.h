#pragma once
// The application inspector's table: one row per scanned program, in the
// scan's order. The two count columns sort by their numbers (SORT_ROLE), the
// others by their text as the user's language orders it.
#include <array>
#include <vector>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include "engine/monitor/scanned_app.h"

namespace q72 {

class ScanTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { PROGRAM, PROCESS, PROTOCOL, SOCKETS, REMOTE, BLOCKED, COLUMN_COUNT };
  static constexpr int SORT_ROLE = Qt::UserRole + 1;

  explicit ScanTableModel(QObject* parent = nullptr);

  // Makes the rows these programs; a scan that found exactly what is shown
  // changes nothing (and sends no signal).
  void set_apps(std::vector<ScannedApp> apps);
  const std::vector<ScannedApp>& apps() const { return apps_; }
  const ScannedApp& app(int row) const { return apps_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<ScannedApp> apps_;
  std::vector<std::array<QString, COLUMN_COUNT>> texts_;
};

// The sorting view of the scan table the page shows: no column sorted until
// the user picks one, and the user's sort kept across scans.
class ScanTableSort : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit ScanTableSort(ScanTableModel& source, QObject* parent = nullptr);
};

}  // namespace q72
