#pragma once
// Reading a table view the way a user sees it: through its model, row by
// row, in the view's (sorted, filtered) order.
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QBrush>
#include <QColor>
#include <QString>
#include <QTableView>

namespace q72test {

inline int rows(const QTableView& t) { return t.model()->rowCount(); }
inline QString cell(const QTableView& t, int row, int column) {
  return t.model()->index(row, column).data().toString();
}
inline std::string cell_text(const QTableView& t, int row, int column) { return cell(t, row, column).toStdString(); }
inline QColor cell_colour(const QTableView& t, int row, int column) {
  return t.model()->index(row, column).data(Qt::ForegroundRole).value<QBrush>().color();
}
inline std::string header_text(const QTableView& t, int column) {
  return t.model()->headerData(column, Qt::Horizontal).toString().toStdString();
}
// The texts of one column, top to bottom.
inline std::vector<std::string> column_texts(const QTableView& t, int column) {
  std::vector<std::string> out;
  for (int r = 0; r < rows(t); ++r) out.push_back(cell_text(t, r, column));
  return out;
}
inline int current_row(const QTableView& t) { return t.currentIndex().row(); }
// As a click would: the cell becomes current and its row the selection.
inline void set_current_cell(QTableView& t, int row, int column) {
  t.setCurrentIndex(row < 0 ? QModelIndex() : t.model()->index(row, column));
}

}  // namespace q72test
