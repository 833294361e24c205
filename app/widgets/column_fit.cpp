/*
 * Listens to a table model's signals and widens the chosen columns when a cell needs more room.
 * Inserted or changed rows are measured alone, while a reset or a layout change measures the whole
 * table. The connections belong to the model the view has at the time of the call.
 */
#include "app/widgets/column_fit.h"

#include <algorithm>
#include <utility>

#include <QHeaderView>
#include <QTableView>

namespace q72 {
namespace {

void widen_to_rows(QTableView* view, const std::vector<int>& columns, int first, int last) {
  const QAbstractItemModel* model = view->model();
  // An empty table arrives from all_rows with last = -1 and leaves here.
  if (!model || first < 0 || last < first) return;
  QHeaderView* header = view->horizontalHeader();
  // As the header's own sizing measures a cell: the delegate's hint and the grid line.
  const int grid = view->showGrid() ? 1 : 0;
  for (const int c : columns) {
    if (c >= model->columnCount()) continue;
    // Starting from the present width is what keeps a column from narrowing: at 90 with hints of
    // 70 and 120 plus a grid line, it becomes 121.
    int wanted = header->sectionSize(c);
    for (int r = first; r <= last; ++r) {
      wanted = std::max(wanted, view->sizeHintForIndex(model->index(r, c)).width() + grid);
    }
    wanted = std::min(wanted, header->maximumSectionSize());
    if (wanted > header->sectionSize(c)) header->resizeSection(c, wanted);
  }
}

}  // namespace

void fit_columns_as_rows_arrive(QTableView* view, std::vector<int> columns) {
  QAbstractItemModel* model = view->model();
  if (!model) return;
  // Captures copies, because the connections outlive this call; with the view as context they end
  // when it is destroyed.
  auto all_rows = [view, columns] { widen_to_rows(view, columns, 0, view->model()->rowCount() - 1); };
  QObject::connect(model, &QAbstractItemModel::rowsInserted, view,
                   [view, columns](const QModelIndex& parent, int first, int last) {
                     // Rows under a valid parent are children in a tree, and their numbers would
                     // point at the wrong rows of the table.
                     if (!parent.isValid()) widen_to_rows(view, columns, first, last);
                   });
  QObject::connect(model, &QAbstractItemModel::dataChanged, view,
                   [view, columns](const QModelIndex& top_left, const QModelIndex& bottom_right) {
                     if (!top_left.parent().isValid()) widen_to_rows(view, columns, top_left.row(), bottom_right.row());
                   });
  QObject::connect(model, &QAbstractItemModel::modelReset, view, all_rows);
  QObject::connect(model, &QAbstractItemModel::layoutChanged, view, all_rows);
}

}  // namespace q72
