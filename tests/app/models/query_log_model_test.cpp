// The query-log model: what each cell shows, and that a new copy of the log
// reaches the views as the smallest change (a quiet copy as none at all).
#include <cstdint>
#include <string>
#include <vector>

#include <QBrush>
#include <QFont>

#include <gtest/gtest.h>

#include "app/models/query_log_model.h"
#include "tests/app/shell/test_app.h"

namespace {

using q72::QueryLogFilter;
using q72::QueryLogModel;
using q72::TrafficLogEntry;

// Feeds copies of the query log to QueryLogModel and checks what the views would get from it: cell
// texts, colours and fonts, the exact signals, and the row a persistent index points to. Helpers
// build logs of numbered records, and ChangeLog turns the model's signals into short strings that
// can be compared in order. A model always gets its first log through apply, and later logs are
// compared with the rows it holds. The last test puts a QueryLogFilter on top of the model.
const QStringList SIX = {"Saat", "Durum", "Alan Adı / Sunucu", "Uygulama", "Protokol", "Filtre Nedeni"};
// The header list decides how many columns the model has; this one leaves out the reason and words
// the third heading differently.
const QStringList FIVE = {"Saat", "Durum", "Alan Adı / Hedef Sunucu", "Uygulama", "Protokol"};

// The serial also moves the timestamp, so a higher serial is a later record. Serial 0 stands for a
// record without a number in the cases below.
TrafficLogEntry entry(std::uint64_t serial, const std::string& domain, bool blocked = false) {
  TrafficLogEntry e;
  e.timestamp = 1700000000.0 + static_cast<double>(serial);
  e.domain = domain;
  e.is_blocked = blocked;
  e.serial = serial;
  return e;
}

// A log of the serials given, newest first, each named n<serial>.example.
std::vector<TrafficLogEntry> log_of(const std::vector<std::uint64_t>& serials) {
  std::vector<TrafficLogEntry> out;
  // Even serials are blocked, odd ones allowed.
  for (std::uint64_t s : serials) out.push_back(entry(s, "n" + std::to_string(s) + ".example", s % 2 == 0));
  return out;
}

std::vector<std::string> domains(const QueryLogModel& m) {
  std::vector<std::string> out;
  // Reads through index() and data() in row order, the way a view does.
  for (int r = 0; r < m.rowCount(); ++r) out.push_back(m.index(r, QueryLogModel::DOMAIN).data().toString().toStdString());
  return out;
}

// Every change the model announced, in order: "+first-last", "-first-last",
// "~row:first-last" (cells), "reset", "layout".
struct ChangeLog {
  std::vector<std::string> seen;
  // The lambdas hold this and are connected without a receiver object, so the connections last as
  // long as the model. A ChangeLog must stay where it was built, and the model must not change
  // once the log is gone.
  explicit ChangeLog(QueryLogModel& m) {
    // A local of the constructor, so the slots below capture it by value; they run long after it
    // has gone.
    const auto range = [](const char* sign, int a, int b) { return sign + std::to_string(a) + "-" + std::to_string(b); };
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this, range](const QModelIndex&, int a, int b) {
      seen.push_back(range("+", a, b));
    });
    QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this, range](const QModelIndex&, int a, int b) {
      seen.push_back(range("-", a, b));
    });
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
      // Notes the top row and the span of columns only, which is enough for a change within one
      // row.
      seen.push_back("~" + std::to_string(a.row()) + ":" + std::to_string(a.column()) + "-" + std::to_string(b.column()));
    });
    QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { seen.push_back("reset"); });
    QObject::connect(&m, &QAbstractItemModel::layoutChanged, [this] { seen.push_back("layout"); });
  }
};

TEST(QueryLogModel, CellsTextsColoursAndFontPerRecord) {
  q72test::test_app();
  TrafficLogEntry blocked{1700000000.25, "ads.example", true, "DNS", "Firefox", "Q72 DNS Torvelı"};
  TrafficLogEntry allowed{1700000001.0, "example.org", false, "DoH", "Sistem DNS", "Temiz Trafik"};
  TrafficLogEntry empty{1700000002.0, "", false, "", "", ""};
  const struct {
    const char* what;
    const TrafficLogEntry& entry;
    const QStringList& headers;
    std::vector<std::string> texts;  // of columns 0, 1, ...
    std::vector<const char*> colours;
  } cases[] = {
      {"blocked, no reason column", blocked, FIVE,
       {blocked.formatted_time(), "✖ ENGELLENDİ", "ads.example", "Firefox", "DNS"},
       {"#b3b3b3", "#f87171", "#eaeaea", "#6cb4ff", "#d4d4d4"}},
      {"allowed, with reason", allowed, SIX,
       {allowed.formatted_time(), "✔ İZİN VERİLDİ", "example.org", "Sistem DNS", "DoH", "Temiz Trafik"},
       {"#b3b3b3", "#34d399", "#eaeaea", "#6cb4ff", "#d4d4d4", "#b3b3b3"}},
      {"blocked, with reason", blocked, SIX,
       {blocked.formatted_time(), "✖ ENGELLENDİ", "ads.example", "Firefox", "DNS", "Q72 DNS Torvelı"},
       {"#b3b3b3", "#f87171", "#eaeaea", "#6cb4ff", "#d4d4d4", "#b3b3b3"}},
      {"empty fields", empty, SIX,
       {empty.formatted_time(), "✔ İZİN VERİLDİ", "", "", "", ""},
       {"#b3b3b3", "#34d399", "#eaeaea", "#6cb4ff", "#d4d4d4", "#b3b3b3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit of 14 plays no part here, as a single record is applied.
    QueryLogModel m(c.headers, 14);
    m.apply({c.entry});
    ASSERT_EQ(m.rowCount(), 1);
    // Tells the two header lists apart: FIVE must give five columns and no reason.
    ASSERT_EQ(m.columnCount(), static_cast<int>(c.texts.size()));
    for (int col = 0; col < m.columnCount(); ++col) {
      SCOPED_TRACE(col);
      const QModelIndex i = m.index(0, col);
      EXPECT_EQ(m.headerData(col, Qt::Horizontal).toString(), c.headers[col]);
      EXPECT_EQ(i.data().toString().toStdString(), c.texts[static_cast<std::size_t>(col)]);
      // The colour arrives wrapped in a QBrush, and name() spells it in lower case.
      EXPECT_EQ(i.data(Qt::ForegroundRole).value<QBrush>().color().name().toStdString(),
                c.colours[static_cast<std::size_t>(col)]);
      const QFont font = i.data(Qt::FontRole).value<QFont>();
      EXPECT_EQ(font.family(), "Roboto");
      EXPECT_EQ(font.pointSize(), 9);
      EXPECT_EQ(font.weight(), QFont::Bold);
      EXPECT_FALSE(i.data(Qt::TextAlignmentRole).isValid()) << "the table's own alignment";
      EXPECT_FALSE(m.flags(i).testFlag(Qt::ItemIsEditable));
    }
  }
}

// Each row of the table starts from the model holding `before`, hands it
// `after`, and names every signal the views must hear.
TEST(QueryLogModel, ANewCopyArrivesAsTheSmallestChange) {
  q72test::test_app();
  // Has the serial of n3.example but another reason, so it counts as the same record with new
  // contents. Only column 5 differs, hence "~0:5-5" and no removed or inserted row.
  TrafficLogEntry re_read = entry(3, "n3.example");
  re_read.reason = "Yeni Neden";
  // Both have serial 0, so the number cannot tell them apart and the other fields must. When b
  // arrives above a, one insert is expected, not a rewrite of a's row.
  TrafficLogEntry unnumbered_a = entry(0, "a.example"), unnumbered_b = entry(0, "b.example");
  unnumbered_b.timestamp += 1;
  // Removals are announced before inserts, and the row numbers are those valid at that moment.
  // With a limit of three, going from 3, 2, 1 to 5, 4, 3, 2, 1 keeps only serial 3: rows 1 to 2
  // leave first ("-1-2"), then 5 and 4 go in above it ("+0-1"). The table thus never holds more
  // than three rows on the way.
  const struct {
    const char* what;
    std::size_t max_rows;
    std::vector<TrafficLogEntry> before, after;
    std::vector<std::string> announced;
    std::vector<std::string> rows;
  } cases[] = {
      {"nothing new", 100, log_of({3, 2, 1}), log_of({3, 2, 1}), {}, {"n3.example", "n2.example", "n1.example"}},
      {"empty stays empty", 100, {}, {}, {}, {}},
      {"first entries", 100, {}, log_of({2, 1}), {"+0-1"}, {"n2.example", "n1.example"}},
      {"two new on top", 100, log_of({3, 2, 1}), log_of({5, 4, 3, 2, 1}), {"+0-1"},
       {"n5.example", "n4.example", "n3.example", "n2.example", "n1.example"}},
      {"a full log: the oldest drops off the end", 100, log_of({3, 2, 1}), log_of({4, 3, 2}), {"-2-2", "+0-0"},
       {"n4.example", "n3.example", "n2.example"}},
      {"the newest three of five", 3, log_of({3, 2, 1}), log_of({5, 4, 3, 2, 1}), {"-1-2", "+0-1"},
       {"n5.example", "n4.example", "n3.example"}},
      {"the same name again is a new record", 100, log_of({1}),
       {entry(2, "n1.example"), entry(1, "n1.example")}, {"+0-0"}, {"n1.example", "n1.example"}},
      {"emptied (statistics reset)", 100, log_of({3, 2, 1}), {}, {"-0-2"}, {}},
      {"reset, then new entries", 100, log_of({3, 2, 1}), log_of({5, 4}), {"-0-2", "+0-1"},
       {"n5.example", "n4.example"}},
      {"a gap in the middle", 100, log_of({4, 3, 2, 1}), log_of({4, 1}), {"-1-2"}, {"n4.example", "n1.example"}},
      {"a record read anew reports its changed cells only", 100, log_of({3, 2}), {re_read, entry(2, "n2.example", true)},
       {"~0:5-5"}, {"n3.example", "n2.example"}},
      {"entries without numbers compare whole", 100, {unnumbered_a}, {unnumbered_b, unnumbered_a}, {"+0-0"},
       {"b.example", "a.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QueryLogModel m(SIX, c.max_rows);
    m.apply(c.before);
    // Attached after the first apply, so the signals of the initial fill are not in it.
    ChangeLog changes(m);
    m.apply(c.after);
    EXPECT_EQ(changes.seen, c.announced);
    EXPECT_EQ(domains(m), c.rows);
    // A second, empty log for the repeated copy. The first one is still connected, but it has
    // already been compared.
    ChangeLog again(m);
    m.apply(c.after);
    EXPECT_TRUE(again.seen.empty()) << "the same copy twice: the second changes nothing";
  }
}

// A view's chosen row is a persistent index: it follows its record when new
// entries push it down, and is gone (not moved to a neighbour) with it.
TEST(QueryLogModel, ChosenRowFollowsItsRecord) {
  q72test::test_app();
  QueryLogModel m(SIX, 100);
  m.apply(log_of({3, 2, 1}));
  // Row 1 is n2.example, column 2 its domain.
  const QPersistentModelIndex chosen = m.index(1, 2);
  // Three new records on top move it from row 1 to 4.
  m.apply(log_of({6, 5, 4, 3, 2, 1}));
  ASSERT_TRUE(chosen.isValid());
  EXPECT_EQ(chosen.row(), 4);
  EXPECT_EQ(chosen.data().toString(), "n2.example");
  // Serials 2 and 1 are gone from the end. The index has to become invalid, or a view would go on
  // showing a neighbour as the chosen row.
  m.apply(log_of({6, 5, 4, 3}));
  EXPECT_FALSE(chosen.isValid());
}

TEST(QueryLogFilter, ModesAndSearchTextNarrowTheLog) {
  q72test::test_app();
  QueryLogModel m(SIX, 100);
  std::vector<TrafficLogEntry> log = {entry(5, "haber.example"), entry(4, "Telemetry.Example.ORG", true),
                                      entry(3, "www.google.com"), entry(2, "ads.doubleclick.net", true)};
  // Chrome appears only as the application of the last two records, not in a domain, so a search
  // that finds them must look at the application too.
  log[2].app_name = "Chrome";
  log[3].app_name = "Chrome";
  m.apply(log);
  // The model is already filled, so the filter has to take in the rows that are there as well as
  // later ones.
  QueryLogFilter f(m);
  // Mode and search must both match: "chrome" finds two records, and BLOCKED leaves one of them.
  // The search ignores case and outer blanks, and an unknown mode shows everything, like ALL.
  const struct {
    const char* mode;
    const char* search;
    std::vector<std::string> shown;
  } cases[] = {
      {"ALL", "", {"haber.example", "Telemetry.Example.ORG", "www.google.com", "ads.doubleclick.net"}},
      {"BLOCKED", "", {"Telemetry.Example.ORG", "ads.doubleclick.net"}},
      {"ALLOWED", "", {"haber.example", "www.google.com"}},
      {"SOMETHING", "", {"haber.example", "Telemetry.Example.ORG", "www.google.com", "ads.doubleclick.net"}},
      {"ALL", "  CHROME ", {"www.google.com", "ads.doubleclick.net"}},
      {"BLOCKED", "chrome", {"ads.doubleclick.net"}},
      {"ALL", "example.org", {"Telemetry.Example.ORG"}},
      {"ALL", "yok", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " / '" + c.search + "'");
    // One filter serves every case, so both settings are written each time and nothing carries
    // over from the case before.
    f.set_mode(c.mode);
    f.set_search(c.search);
    std::vector<std::string> shown;
    for (int r = 0; r < f.rowCount(); ++r) shown.push_back(f.index(r, 2).data().toString().toStdString());
    EXPECT_EQ(shown, c.shown);
  }
  // New entries are filtered as they arrive.
  f.set_mode("BLOCKED");
  // Clears the last case's search, which matched nothing and would hide the new entries.
  f.set_search("");
  // One blocked and one allowed record go on top. Only the blocked one passes, which with the two
  // blocked before makes three rows.
  log.insert(log.begin(), {entry(7, "yeni-engel.example", true), entry(6, "yeni-izin.example")});
  m.apply(log);
  ASSERT_EQ(f.rowCount(), 3);
  EXPECT_EQ(f.index(0, 2).data().toString(), "yeni-engel.example");
}

}  // namespace
