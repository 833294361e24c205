// The count cell of the scanner table sorts by its number, not its text.
#include <vector>

#include <QTableWidget>

#include <gtest/gtest.h>

#include "app/widgets/numeric_table_item.h"
#include "tests/app/shell/test_app.h"

namespace {

using q72::NumericTableWidgetItem;

// Sorts a real table both ways, then compares items directly, so both the sort through the widget
// and the bare operator< are covered. column() reads the texts of the first column from top to
// bottom, and that row order is the result compared. test_app() comes first because Qt needs an
// application object before any widget.
std::vector<QString> column(const QTableWidget& t) {
  std::vector<QString> out;
  for (int r = 0; r < t.rowCount(); ++r) out.push_back(t.item(r, 0)->text());
  return out;
}

TEST(NumericTableWidgetItem, SortsByTheKeyAndFallsBackToTextAgainstPlainCells) {
  q72test::test_app();
  QTableWidget t(3, 1);
  t.setItem(0, 0, new NumericTableWidgetItem("10 aktif soket", 10));
  t.setItem(1, 0, new NumericTableWidgetItem("9 aktif soket", 9));
  t.setItem(2, 0, new NumericTableWidgetItem("100 aktif soket", 100));
  t.sortItems(0, Qt::AscendingOrder);
  EXPECT_EQ(column(t), (std::vector<QString>{"9 aktif soket", "10 aktif soket", "100 aktif soket"}));
  t.sortItems(0, Qt::DescendingOrder);
  EXPECT_EQ(column(t), (std::vector<QString>{"100 aktif soket", "10 aktif soket", "9 aktif soket"}));

  const NumericTableWidgetItem shows5_key12("5 engellenen", 12), key7("7 engellenen", 7);
  EXPECT_TRUE(key7 < shows5_key12) << "the key decides, never the text";
  // Equal keys under different texts: neither is less, so the text is no tie-breaker.
  const NumericTableWidgetItem a("x", 3), b("y", 3);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_EQ(NumericTableWidgetItem("z").sort_num(), 0);

  const QTableWidgetItem plain("10 engellenen");
  EXPECT_FALSE(shows5_key12 < plain) << "against a plain cell the text order holds: '5' after '1'";
  // The key 99 plays no part here: after the shared '1' the blank sorts before '0'.
  EXPECT_TRUE(NumericTableWidgetItem("1 engellenen", 99) < plain);
}

}  // namespace
