/*
 * Builds the bold, coloured cells of a query-log row and, around a bulk refill, suspends painting
 * and column fitting. fill_log_row puts new items in place rather than editing old ones. A
 * BatchedTableFill held across such calls saves the header and paint state first and gives it back
 * in its destructor.
 */
#include "app/widgets/query_log_row.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QString>
#include <QTableWidget>
#include <QTableWidgetItem>

namespace q72 {

namespace {

QTableWidgetItem* make_cell(const std::string& text, const QFont& font, const char* color_hex) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setFont(font);
  item->setForeground(QBrush(QColor(color_hex)));
  return item;
}

}  // namespace

void fill_log_row(QTableWidget& table, int row, const TrafficLogEntry& entry, bool include_reason) {
  QFont bold_f("Roboto", 9, QFont::Bold);
  const std::string status_text = entry.is_blocked ? "✖ ENGELLENDİ" : "✔ İZİN VERİLDİ";
  table.setItem(row, 0, make_cell(entry.formatted_time(), bold_f, "#B3B3B3"));
  table.setItem(row, 1, make_cell(status_text, bold_f, entry.is_blocked ? "#F87171" : "#34D399"));
  table.setItem(row, 2, make_cell(entry.domain, bold_f, "#EAEAEA"));
  table.setItem(row, 3, make_cell(entry.app_name, bold_f, "#6CB4FF"));
  table.setItem(row, 4, make_cell(entry.protocol, bold_f, "#D4D4D4"));
  // When the reason is left out, column 5 is not touched, so an item already there stays.
  if (include_reason) table.setItem(row, 5, make_cell(entry.reason, bold_f, "#B3B3B3"));
}

BatchedTableFill::BatchedTableFill(QTableWidget& table)
    : table_(table), updates_were_enabled_(table.updatesEnabled()) {
  QHeaderView* header = table_.horizontalHeader();
  for (int c = 0; c < table_.columnCount(); ++c) {
    // Only columns in ResizeToContents mode are noted, so stretched or fixed ones keep their mode.
    if (header->sectionResizeMode(c) != QHeaderView::ResizeToContents) continue;
    fitted_columns_.push_back(c);
    header->setSectionResizeMode(c, QHeaderView::Interactive);
  }
  table_.setUpdatesEnabled(false);
}

BatchedTableFill::~BatchedTableFill() {
  QHeaderView* header = table_.horizontalHeader();
  // Fitting returns before painting does. Restoring the saved flag keeps updates off if they were
  // off at construction.
  for (int c : fitted_columns_) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  table_.setUpdatesEnabled(updates_were_enabled_);
}

}  // namespace q72
