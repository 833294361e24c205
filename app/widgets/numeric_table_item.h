#pragma once
// A table cell that shows a count with words after it ("10 aktif soket") but
// sorts by the count itself: as text, "10 …" would come before "9 …".
#include <QString>
#include <QTableWidgetItem>

namespace q72 {

class NumericTableWidgetItem : public QTableWidgetItem {
 public:
  explicit NumericTableWidgetItem(const QString& text, long long sort_num = 0);

  // Against another numeric cell the keys decide; against any other cell the
  // plain text order does, so a mixed column still sorts consistently.
  bool operator<(const QTableWidgetItem& other) const override;

  long long sort_num() const { return sort_num_; }

 private:
  long long sort_num_;
};

}  // namespace q72
