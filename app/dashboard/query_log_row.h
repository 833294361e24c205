#pragma once
// The one place that draws a query-log record as a table row: the dashboard's
// recent queries and the logs page both go through it.
#include "engine/core/constants.h"

class QTableWidget;

namespace q72 {

// Writes `entry` into row `row` of `table`: time, status, domain, program and
// protocol in columns 0 to 4 and, with `include_reason`, the filter reason in
// column 5. The caller sizes the table; rows and columns are never changed.
void fill_log_row(QTableWidget& table, int row, const TrafficLogEntry& entry,
                  bool include_reason = false);

}  // namespace q72
