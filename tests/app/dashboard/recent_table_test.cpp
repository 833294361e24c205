// The dashboard's recent-queries table on the page alone: the newest
// fourteen records, and a refresh that changes only what the log did.
#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_page.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/table_reads.h"

namespace {

// Builds logs with falling serials and hands them to the dashboard page, then counts the signals
// of the table's model to see how much a refresh touched. One page takes four logs in turn: twenty
// records, the same twenty again, twenty-two, and none. Each step depends on the rows the previous
// one left.
std::vector<q72::TrafficLogEntry> log_of(int newest, int count) {
  std::vector<q72::TrafficLogEntry> out;
  for (int s = newest; s > newest - count; --s) {
    q72::TrafficLogEntry e;
    e.serial = static_cast<std::uint64_t>(s);
    e.timestamp = 1700000000.0 + s;
    e.domain = "n" + std::to_string(s) + ".example";
    // Serial 18 divides by three, so row 2 of a log starting at 20 is blocked.
    e.is_blocked = s % 3 == 0;
    out.push_back(e);
  }
  return out;
}

TEST(RecentTable, ShowsTheNewestFourteenAndChangesOnlyWhereTheLogDid) {
  q72test::test_app();
  q72::DashboardPage page(q72::DashboardStartValues{});
  QTableView& t = *page.recent_table();
  page.show_recent(log_of(20, 20));
  ASSERT_EQ(q72test::rows(t), q72::RECENT_ROWS);
  EXPECT_EQ(q72test::cell_text(t, 0, 2), "n20.example");
  // Row 13 is the last of fourteen: 20 - 13 = 7.
  EXPECT_EQ(q72test::cell_text(t, 13, 2), "n7.example");
  EXPECT_EQ(q72test::cell(t, 2, 1), QString::fromUtf8("✖ ENGELLENDİ"));
  EXPECT_EQ(q72test::cell_colour(t, 2, 1), QColor("#F87171"));
  t.selectRow(1);

  // The spies start after the first fill and keep counting across the later refreshes.
  QSignalSpy inserted(t.model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(t.model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(t.model(), &QAbstractItemModel::dataChanged);
  page.show_recent(log_of(20, 20));
  EXPECT_EQ(inserted.count() + removed.count() + changed.count(), 0) << "a quiet second writes nothing";

  page.show_recent(log_of(22, 22));
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 12) << "the two oldest leave the bottom";
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 0);
  EXPECT_EQ(inserted[0][2].toInt(), 1) << "two new rows on top";
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(q72test::column_texts(t, 2).front(), "n22.example");
  // n19 was selected in row 1; two rows above it make that 3.
  EXPECT_EQ(q72test::current_row(t), 3) << "the chosen row went with its record";

  page.show_recent({});
  EXPECT_EQ(q72test::rows(t), 0);
}

}  // namespace
