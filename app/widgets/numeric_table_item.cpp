/*
 * Orders table cells by a number kept beside the shown text.
 */
#include "app/widgets/numeric_table_item.h"

namespace q72 {

NumericTableWidgetItem::NumericTableWidgetItem(const QString& text, long long sort_num)
    : QTableWidgetItem(text), sort_num_(sort_num) {}

bool NumericTableWidgetItem::operator<(const QTableWidgetItem& other) const {
  // The cast yields null for a cell of another type, which then falls through to Qt's own
  // comparison.
  if (const auto* numeric = dynamic_cast<const NumericTableWidgetItem*>(&other)) {
    return sort_num_ < numeric->sort_num_;
  }
  return QTableWidgetItem::operator<(other);
}

}  // namespace q72
