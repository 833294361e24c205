// One query-log record as a table row, for the dashboard and the logs page.
#include <string>
#include <vector>

#include <QFont>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "app/widgets/query_log_row.h"
#include "tests/app/shell/test_app.h"

using q72::TrafficLogEntry;

// Fills a table row from a log record with fill_log_row and reads the cells back. Four cases cross
// a blocked, an allowed and an all-empty record with the reason column on or off. In each case row
// 1 is written twice, first with the allowed record and then with the case's own, so leftovers of
// the first write would show. Row 0 is never written and must stay without items.
TEST(QueryLogRow, CellsTextsColoursAndFontPerRecord) {
  q72test::test_app();
  TrafficLogEntry blocked{1700000000.25, "ads.example", true, "DNS", "Firefox", "Q72 DNS Torvelı"};
  TrafficLogEntry allowed{1700000001.0, "example.org", false, "DoH", "Sistem DNS", "Temiz Trafik"};
  TrafficLogEntry empty{1700000002.0, "", false, "", "", ""};
  const struct {
    const char* what;
    const TrafficLogEntry& entry;
    bool include_reason;
    std::vector<std::string> texts;  // of columns 0, 1, ...
    std::vector<const char*> colours;
  } cases[] = {
      {"blocked, no reason column", blocked, false,
       {blocked.formatted_time(), "✖ ENGELLENDİ", "ads.example", "Firefox", "DNS"},
       {"#b3b3b3", "#f87171", "#eaeaea", "#6cb4ff", "#d4d4d4"}},
      {"allowed, with reason", allowed, true,
       {allowed.formatted_time(), "✔ İZİN VERİLDİ", "example.org", "Sistem DNS", "DoH", "Temiz Trafik"},
       {"#b3b3b3", "#34d399", "#eaeaea", "#6cb4ff", "#d4d4d4", "#b3b3b3"}},
      {"blocked, with reason", blocked, true,
       {blocked.formatted_time(), "✖ ENGELLENDİ", "ads.example", "Firefox", "DNS", "Q72 DNS Torvelı"},
       {"#b3b3b3", "#f87171", "#eaeaea", "#6cb4ff", "#d4d4d4", "#b3b3b3"}},
      {"empty fields", empty, true,
       {empty.formatted_time(), "✔ İZİN VERİLDİ", "", "", "", ""},
       {"#b3b3b3", "#34d399", "#eaeaea", "#6cb4ff", "#d4d4d4", "#b3b3b3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTableWidget table(2, 6);
    table.setFont(QFont("Monospace", 14));
    // Written over a row that held another record: only the new one stays.
    q72::fill_log_row(table, 1, allowed, true);
    // With the reason the call fills columns 0 to 5, without it only 0 to 4. Column 5 then still
    // holds the reason written by the call before.
    q72::fill_log_row(table, 1, c.entry, c.include_reason);
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.columnCount(), 6);
    // The number of expected texts, five or six, sets how many columns are checked.
    for (int col = 0; col < static_cast<int>(c.texts.size()); ++col) {
      SCOPED_TRACE(col);
      QTableWidgetItem* item = table.item(1, col);
      // The item is dereferenced below, so a missing one has to end the test here.
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->text().toStdString(), c.texts[col]);
      // QColor::name() gives lower-case #rrggbb, so the expected colours are written in lower
      // case.
      EXPECT_EQ(item->foreground().color().name().toStdString(), c.colours[col]);
      EXPECT_EQ(item->font().family(), "Roboto");
      EXPECT_EQ(item->font().pointSize(), 9);
      EXPECT_EQ(item->font().weight(), QFont::Bold);
      EXPECT_FALSE(item->data(Qt::UserRole).isValid()) << "the record is not attached";
    }
    if (!c.include_reason) {
      // Column 5 keeps what the earlier record left there.
      ASSERT_NE(table.item(1, 5), nullptr);
      EXPECT_EQ(table.item(1, 5)->text().toStdString(), "Temiz Trafik");
    }
    EXPECT_EQ(table.item(0, 0), nullptr) << "other rows are not touched";
  }
}
