// The scanner's table model: its cells, the count columns that sort by
// their numbers, and a scan that found nothing new changing nothing.
#include <string>
#include <vector>

#include <QBrush>
#include <QFont>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/models/scan_table_model.h"
#include "tests/app/shell/test_app.h"

namespace {

using q72::ScannedApp;
using q72::ScanTableModel;
using q72::ScanTableSort;

// Sets just the fields the sort keys and texts depend on; pids_list, protocols_str and
// sample_remote keep their defaults. The cell test relies on that: an app made here and left alone
// shows "PID: -", "TCP" and "-" in those columns.
ScannedApp app(const std::string& name, long long sockets, long long blocked) {
  ScannedApp a;
  a.name = name;
  a.raw_name = "svc";
  a.active_connections = sockets;
  a.blocked_count = blocked;
  return a;
}

// Reads through the sorting proxy, so the texts come back in the order the user would see, not in
// the order of the scan.
std::vector<std::string> column(const ScanTableSort& s, int c) {
  std::vector<std::string> out;
  for (int r = 0; r < s.rowCount(); ++r) out.push_back(s.index(r, c).data().toString().toStdString());
  return out;
}

TEST(ScanTableModel, CellsShowTheProgramAsTheTableDid) {
  q72test::test_app();
  ScanTableModel m;
  ScannedApp a = app("Firefox", 12, 0);
  // Three PIDs, one more than the cell spells out: it shows "101, 2020" and puts "..." in place of
  // 33.
  a.pids_list = {"101", "2020", "33"};
  a.protocols_str = "TCP/UDP";
  a.sample_remote = "203.0.113.7";
  ScannedApp bare = app("Bos", 0, 3);
  m.set_apps({a, bare});
  ASSERT_EQ(m.columnCount(), 6);
  const std::vector<std::vector<std::string>> texts = {
      {"Firefox", "svc (PID: 101, 2020...)", "TCP/UDP", "12 aktif soket", "203.0.113.7", "0 engellenen"},
      {"Bos", "svc (PID: -)", "TCP", "0 aktif soket", "-", "3 engellenen"}};
  // QColor::name() gives lower-case "#rrggbb", so these strings must be lower case too. The two
  // rows differ in the last column alone: 0 blocked is drawn in #34d399, 3 blocked in #f87171.
  const std::vector<std::vector<const char*>> colours = {
      {"#eaeaea", "#b3b3b3", "#a78bfa", "#6cb4ff", "#d4d4d4", "#34d399"},
      {"#eaeaea", "#b3b3b3", "#a78bfa", "#6cb4ff", "#d4d4d4", "#f87171"}};
  const char* headers[] = {"Uygulama ↕", "Süreç / PID ↕", "Protokol ↕", "Bağlantı ↕", "Uzak Sunucu / IP ↕", "Engellenen ↕"};
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 6; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const QModelIndex i = m.index(r, c);
      EXPECT_EQ(i.data().toString().toStdString(), texts[r][c]);
      EXPECT_EQ(i.data(Qt::ForegroundRole).value<QBrush>().color().name().toStdString(), colours[r][c]);
      EXPECT_EQ(i.data(Qt::FontRole).value<QFont>().weight(), QFont::Bold);
      EXPECT_EQ(m.headerData(c, Qt::Horizontal).toString().toStdString(), headers[c]);
    }
  }
}

// The count columns sort by the count ("9" before "10" before "100", and the
// text never decides); the text columns as the Turkish alphabet has them;
// programs with equal keys keep the scan's order either way.
TEST(ScanTableModel, CountColumnsSortByTheirNumbers) {
  q72test::test_app();
  ScanTableModel m;
  ScanTableSort sorted(m);
  // Zeta and Dere tie on 10 sockets, which makes the order of equal keys visible. Sorted as text,
  // "100" would come before "9" and "12" before "5", so a comparison of the cell texts would fail
  // here.
  m.set_apps({app("Zeta", 10, 5), app("Çay", 9, 12), app("Ayna", 100, 7), app("Dere", 10, 0)});
  const struct {
    int column;
    Qt::SortOrder order;
    std::vector<std::string> names;
  } cases[] = {
      {-1, Qt::AscendingOrder, {"Zeta", "Çay", "Ayna", "Dere"}},  // no column: the scan's order
      {ScanTableModel::SOCKETS, Qt::AscendingOrder, {"Çay", "Zeta", "Dere", "Ayna"}},
      {ScanTableModel::SOCKETS, Qt::DescendingOrder, {"Ayna", "Zeta", "Dere", "Çay"}},
      {ScanTableModel::BLOCKED, Qt::AscendingOrder, {"Dere", "Zeta", "Ayna", "Çay"}},
      {ScanTableModel::BLOCKED, Qt::DescendingOrder, {"Çay", "Ayna", "Zeta", "Dere"}},
      {ScanTableModel::PROGRAM, Qt::AscendingOrder, {"Ayna", "Çay", "Dere", "Zeta"}},
  };
  // One proxy goes through all the cases, so each sort has to replace the one before it. With
  // sockets descending, Zeta still precedes Dere; simply reversing the ascending result would swap
  // them.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + (c.order == Qt::AscendingOrder ? " up" : " down"));
    sorted.sort(c.column, c.order);
    EXPECT_EQ(column(sorted, ScanTableModel::PROGRAM), c.names);
  }
  // The user's sort holds for the next scan.
  sorted.sort(ScanTableModel::SOCKETS, Qt::AscendingOrder);
  // No sort() call follows the new scan. Yeni with 1 socket must move ahead of Zeta with 10 by
  // itself, although the scan lists Zeta first.
  m.set_apps({app("Zeta", 10, 5), app("Yeni", 1, 0)});
  EXPECT_EQ(column(sorted, ScanTableModel::PROGRAM), (std::vector<std::string>{"Yeni", "Zeta"}));
}

TEST(ScanTableModel, AScanThatFoundTheSameChangesNothing) {
  q72test::test_app();
  ScanTableModel m;
  m.set_apps({app("A", 1, 0), app("B", 2, 0)});
  // The spies are attached after the first fill, so the reset that fill may cause is not counted.
  QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
  QSignalSpy cells(&m, &QAbstractItemModel::dataChanged);
  m.set_apps({app("A", 1, 0), app("B", 2, 0)});
  EXPECT_EQ(resets.count() + cells.count(), 0);
  // One blocked count goes from 0 to 1 while names and sockets stay. The comparison with the
  // previous scan therefore has to cover the counts and not just the names.
  m.set_apps({app("A", 1, 1), app("B", 2, 0)});
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(m.index(0, ScanTableModel::BLOCKED).data().toString(), "1 engellenen");
}

}  // namespace
