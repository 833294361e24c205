#pragma once
// The one place that draws a query-log record as a table row: the dashboard's
// recent queries and the logs page both go through it.
#include <vector>

#include "engine/core/constants.h"

class QTableWidget;

namespace q72 {

// Writes `entry` into row `row` of `table`: time, status, domain, program and
// protocol in columns 0 to 4 and, with `include_reason`, the filter reason in
// column 5. The caller sizes the table; rows and columns are never changed.
void fill_log_row(QTableWidget& table, int row, const TrafficLogEntry& entry,
                  bool include_reason = false);

// Held while a shown table is refilled. A table sizes its fitted columns anew
// after every cell, each time over every row and through the style sheet:
// tens of milliseconds for a few hundred cells. While this lives the table
// neither paints nor fits; the columns are fitted once when it goes.
class BatchedTableFill {
 public:
  explicit BatchedTableFill(QTableWidget& table);
  ~BatchedTableFill();
  BatchedTableFill(const BatchedTableFill&) = delete;
  BatchedTableFill& operator=(const BatchedTableFill&) = delete;

 private:
  QTableWidget& table_;
  std::vector<int> fitted_columns_;
  bool updates_were_enabled_;
};

}  // namespace q72
