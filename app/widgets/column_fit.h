#pragma once
// Columns that keep fitting their cells while rows come and go.
#include <vector>

class QTableView;

namespace q72 {

// Widens `columns` of `view` (a model already set) to the widest of the
// cells that arrive or change, measuring only those rows: the header's own
// sizing to contents measures when the view is laid out anew (shown,
// resized), never when rows are inserted, so a table that was empty when it
// was laid out kept its empty widths and cut every later time and verdict
// short. A column never narrows here; a new layout sizes it afresh.
void fit_columns_as_rows_arrive(QTableView* view, std::vector<int> columns);

}  // namespace q72
