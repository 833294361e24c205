// The logs and scanner pages alone, on the recording fake of the engine: no
// window, no service, no sandbox. Each test feeds the page a log or a scan
// and checks the rows, the choice the user made, and what the page asked the
// engine for.
#include <string>
#include <vector>

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

#include "app/pages/logs_page.h"
#include "app/pages/scanner_page.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/fake_engine_api.h"
#include "tests/support/scanned_app_rows.h"
#include "tests/support/table_reads.h"

namespace q72test {
namespace {

using q72::LogsPage;
using q72::ScannedApp;
using q72::ScannerPage;
using q72::TrafficLogEntry;

// Drives each page through its own widgets: data goes in through show_log, show_apps or a canned
// scan, a row is chosen or a button found by its text is clicked, and then the table, the signals,
// the caught message boxes and the engine's recorded calls are read back. Recorded calls pile up
// until clear_calls(), so a test clears them before a later step whose calls it compares whole.
// Caught boxes pile up for the whole test as well, which is why later steps look at higher
// indexes.
QPushButton* button(QWidget* parent, const char* text) {
  for (QPushButton* b : parent->findChildren<QPushButton*>())
    if (b->text() == QString::fromUtf8(text)) return b;
  ADD_FAILURE() << "no button reads " << text;
  return nullptr;
}

// The query log's way: newest first, each entry numbered as it went in.
class QueryLog {
 public:
  // Inserting at the front puts the newest entry at row 0: after site0 to site9 the last one
  // added, site9, is on top and site0 is at row 9. Timestamps follow the serial, one second apart,
  // so both orders agree.
  void add(const std::string& domain, bool blocked = false, const std::string& app = "Chrome") {
    TrafficLogEntry e;
    // Counted up before use, so the first entry gets 1 and no number comes twice in a log, even
    // for equal domains.
    e.serial = ++serial_;
    e.timestamp = 1700000000.0 + static_cast<double>(serial_);
    e.domain = domain;
    e.is_blocked = blocked;
    e.app_name = app;
    e.reason = blocked ? "Q72 DNS Torvelı" : "Temiz Trafik";
    entries_.insert(entries_.begin(), e);
  }
  const std::vector<TrafficLogEntry>& entries() const { return entries_; }

 private:
  std::uint64_t serial_ = 0;
  std::vector<TrafficLogEntry> entries_;
};

class LogsPageOnFake : public ::testing::Test {
 protected:
  QApplication& application = test_app();  // before any widget
  FakeEngineApi engine;
  // Declared after the engine it is built on and after the application. Members are destroyed in
  // reverse order, so the page goes before both.
  LogsPage page{engine};
  QTableView& table() { return *page.logs_table(); }
  // Column 2 holds the domain. Only the rows the filter lets through are in the view, so this is
  // what the user sees, top to bottom.
  std::vector<std::string> shown() { return column_texts(table(), 2); }
  // button() compares the whole text, so the leading sign is part of the match.
  const char* const ALLOW = "✔ Seçili Alan Adını Beyaz Listeye Ekle";
  const char* const BLOCK = "✖ Seçili Alan Adını Kara Listeye Ekle";
};

TEST_F(LogsPageOnFake, TheChosenEntryTravelsWithItsRowAndIsWhatTheActionsAdd) {
  QueryLog log;
  for (int i = 0; i < 10; ++i) log.add("site" + std::to_string(i) + ".example");
  page.show_log(log.entries());
  // Ten entries, newest first, put site9, site8, site7 and site6 on rows 0 to 3.
  set_current_cell(table(), 3, 2);
  ASSERT_EQ(cell_text(table(), 3, 2), "site6.example");

  // Five newer entries push site6 down from row 3 to row 8, while row 3 now holds the fourth
  // newest: new4, new3, new2, new1. A choice kept by row number would act on the wrong domain.
  for (int i = 0; i < 5; ++i) log.add("new" + std::to_string(i) + ".example");
  page.show_log(log.entries());
  ASSERT_EQ(rows(table()), 15);
  EXPECT_EQ(cell_text(table(), 3, 2), "new1.example") << "row 3 now shows another entry";
  EXPECT_EQ(current_row(table()), 8) << "the choice went with its entry";
  EXPECT_TRUE(table().selectionModel()->isRowSelected(8, QModelIndex()));

  QSignalSpy lists_changed(&page, &LogsPage::user_lists_changed);
  MessageBoxCatcher boxes;
  button(&page, ALLOW)->click();
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"add_to_list allow site6.example"});
  EXPECT_EQ(lists_changed.count(), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Beyaz Liste");
  EXPECT_EQ(boxes.boxes[0].text, "'site6.example' beyaz listeye eklendi.");

  // The engine already had it: nothing is said and nobody is told.
  engine.with_canned([](CannedEngine& c) { c.list_changed = false; });
  // The same click as before, now with an engine that reports no change. The box and signal counts
  // must stay at 1, since both go on counting from the first click.
  button(&page, ALLOW)->click();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(lists_changed.count(), 1);

  // Filtered away, the entry takes the current row with it: no neighbour
  // inherits it, and an action finds nothing to act on.
  engine.clear_calls();
  // The filter works as the text is set, with no new show_log. The five "new" names pass and the
  // chosen site6 does not.
  page.txt_log_search()->setText("new");
  EXPECT_EQ(shown().size(), 5u);
  EXPECT_EQ(current_row(table()), -1);
  EXPECT_FALSE(page.current_entry());
  button(&page, BLOCK)->click();
  EXPECT_TRUE(engine.calls().empty());
  page.txt_log_search()->clear();
  EXPECT_EQ(current_row(table()), -1) << "it does not come back when the entry does";

  // The same holds for an entry that ages out of the log.
  set_current_cell(table(), 14, 0);
  // Of the 15 entries, row 14 is the oldest, which is the first one added.
  ASSERT_EQ(page.current_entry()->domain, "site0.example");
  std::vector<TrafficLogEntry> shorter = log.entries();
  // The log is newest first, so the last element is site0, the entry just chosen.
  shorter.pop_back();
  page.show_log(shorter);
  EXPECT_EQ(current_row(table()), -1);
  EXPECT_FALSE(page.selected_entry());
}

TEST_F(LogsPageOnFake, AQuietRefreshTouchesNothingAndKeepsTheSelection) {
  QueryLog log;
  // Only b.example is blocked. Newest first, the rows read c, b, a, so row 1 below is b.example.
  for (const char* d : {"a.example", "b.example", "c.example"}) log.add(d, d[0] == 'b');
  page.show_log(log.entries());
  // select() marks the row without making it current, so this follows the selection alone, apart
  // from the current row that the test above relies on.
  table().selectionModel()->select(table().model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The spies are made after the first fill, so they count only what the refreshes do.
  QSignalSpy inserted(table().model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(table().model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(table().model(), &QAbstractItemModel::dataChanged);
  QSignalSpy layout(table().model(), &QAbstractItemModel::layoutChanged);
  for (int i = 0; i < 3; ++i) page.show_log(log.entries());
  // Counts can't be negative, so a sum of 0 means that none of the four signals came.
  EXPECT_EQ(inserted.count() + removed.count() + changed.count() + layout.count(), 0);
  ASSERT_TRUE(page.selected_entry());
  EXPECT_EQ(page.selected_entry()->domain, "b.example");

  log.add("d.example");
  page.show_log(log.entries());
  ASSERT_EQ(inserted.count(), 1);
  // rowsInserted carries the parent, the first row and the last row, so 1 and 2 are the ends of
  // the range.
  EXPECT_EQ(inserted[0][1].toInt(), 0);
  EXPECT_EQ(inserted[0][2].toInt(), 0) << "one row, at the top";
  EXPECT_EQ(removed.count() + changed.count(), 0);
  // b.example is at row 2 by now. The selection moved with it, though no row was removed or
  // rewritten.
  EXPECT_EQ(page.selected_entry()->domain, "b.example");
}

TEST_F(LogsPageOnFake, FilterButtonsAndSearchAskForAFreshCopy) {
  QSignalSpy refills(&page, &LogsPage::refill_requested);
  QueryLog log;
  log.add("ads.doubleclick.net", true, "Chrome");
  log.add("www.google.com", false, "Chrome");
  log.add("haber.example", false, "Firefox");
  page.show_log(log.entries());
  // The steps build on each other: a null button or search leaves that control as the step before
  // set it, while an empty search clears it. So " chrome" still runs under ALLOWED and hides the
  // blocked doubleclick entry, and "Tümü" then brings that entry back but keeps the search, so the
  // Firefox entry stays out.
  const struct {
    const char* button;
    const char* search;
    const char* mode;
    std::vector<std::string> shown;
  } cases[] = {
      {"✖ Engellenenler", nullptr, "BLOCKED", {"ads.doubleclick.net"}},
      {"✔ İzin Verilenler", nullptr, "ALLOWED", {"haber.example", "www.google.com"}},
      {nullptr, " chrome", "ALLOWED", {"www.google.com"}},
      {"Tümü", nullptr, "ALL", {"www.google.com", "ads.doubleclick.net"}},
      {nullptr, "", "ALL", {"haber.example", "www.google.com", "ads.doubleclick.net"}},
  };
  int asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button ? c.button : "-") + " / " + (c.search ? c.search : "-"));
    if (c.button) button(&page, c.button)->click();
    // " chrome" finds the entries of "Chrome": the blank is dropped, case doesn't count, and the
    // program's name is searched as well as the domain.
    if (c.search) page.txt_log_search()->setText(QString::fromUtf8(c.search));
    // A step touches one control, and that must ask for one refill, neither none nor two.
    EXPECT_EQ(refills.count(), ++asked);
    EXPECT_EQ(page.log_filter_mode(), c.mode);
    EXPECT_EQ(shown(), c.shown) << "narrowed at once, before the fresh copy comes";
  }

  // A program's entries: its name as the search text, every mode.
  button(&page, "✖ Engellenenler")->click();
  // The mode is BLOCKED at this point and the Firefox entry is allowed, so the search text alone
  // would leave the table empty. show_program has to put the mode back to ALL too.
  page.show_program("Firefox");
  EXPECT_EQ(page.log_filter_mode(), "ALL");
  EXPECT_EQ(shown(), std::vector<std::string>{"haber.example"});
}

TEST_F(LogsPageOnFake, BlacklistTakesTheOwnersNameAndRefusesWhatIsNoName) {
  QueryLog log;
  // The domain field can hold a chain of address, mark and name with an owner in parentheses. The
  // action must pick the name out of it, drop " (Acme)" and lower-case the rest.
  log.add("203.0.113.9 -> X -> CDN.Tracker.Example (Acme)", false, "Brave");
  page.show_log(log.entries());
  MessageBoxCatcher boxes;
  set_current_cell(table(), 0, 0);
  button(&page, BLOCK)->click();
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"add_to_list block cdn.tracker.example"});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "'cdn.tracker.example' kara listeye eklendi.");

  engine.clear_calls();
  // The escape ends at 'n', which is no hex digit, so the name holds the control character 1. As
  // the newest entry it takes row 0.
  log.add("bad\x01name.example");
  page.show_log(log.entries());
  set_current_cell(table(), 0, 0);
  button(&page, BLOCK)->click();
  EXPECT_TRUE(engine.calls().empty()) << "nothing that is no host name reaches the engine";
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.boxes[1].title, "Kara Liste");
}


class ScannerPageOnFake : public ::testing::Test {
 protected:
  // Only changes what the next scan will answer. The page shows it after a refresh or a click on
  // the scan button, not before.
  void scan_finds(std::vector<ScannedApp> apps) {
    engine.with_canned([&](CannedEngine& c) { c.scanned_apps = std::move(apps); });
  }
  std::string title() { return page.lbl_selected_app_title()->text().toStdString(); }
  // Finds a program by the name in column 0, and gives -1 when no row has it.
  int row_of(const std::string& name) {
    for (int r = 0; r < rows(table()); ++r)
      if (cell_text(table(), r, 0) == name) return r;
    return -1;
  }
  QApplication& application = test_app();  // before any widget
  FakeEngineApi engine;
  ScannerPage page{engine};
  QTableView& table() { return *page.scanner_table(); }
};

TEST_F(ScannerPageOnFake, ManualRescanPollsThenScansAndKeepsTheChosenProgram) {
  scan_finds({app("Alpha", 2, 0, {"11"}), app("Beta", 3, 1, {"12"})});
  page.refresh_scanner_table();
  ASSERT_EQ(column_texts(table(), 0), (std::vector<std::string>{"Alpha", "Beta"}));
  table().selectRow(row_of("Beta"));
  EXPECT_EQ(title(), "▸ Seçili Uygulama: Beta  |  PID: 12  |  Açık Soket: 3");

  // Beta moves from row 1 to row 0 with one more PID and one more socket, so the choice has to
  // follow the program and the card has to be filled again. The sockets add up to 4 + 1 + 2 = 7,
  // the total in the status line.
  scan_finds({app("Beta", 4, 1, {"12", "13"}), app("Gamma", 1, 0), app("Alpha", 2, 0, {"11"})});
  engine.clear_calls();
  // The first refresh has scanned already, so the click is measured against this count.
  const int scans = engine.reads("scan_apps");
  page.btn_scan_now()->click();
  // Scans are counted as reads and don't show up among the calls, so the poll stands alone here.
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"poll_live_connections"});
  EXPECT_EQ(engine.reads("scan_apps"), scans + 1);
  EXPECT_EQ(column_texts(table(), 0), (std::vector<std::string>{"Beta", "Gamma", "Alpha"}));
  EXPECT_EQ(cell_text(table(), current_row(table()), 0), "Beta");
  EXPECT_EQ(title(), "▸ Seçili Uygulama: Beta  |  PID: 12, 13  |  Açık Soket: 4") << "the card shows the new record";
  EXPECT_NE(page.lbl_scanner_status()->text().toStdString().find(" — 3 aktif uygulama ve 7 açık TCP/UDP bağlantısı"),
            std::string::npos)
      << page.lbl_scanner_status()->text().toStdString();
  // Checked straight after click(), with no event loop run in between: the scan is over and the
  // button is usable again by then.
  EXPECT_TRUE(page.btn_scan_now()->isEnabled());
}

TEST_F(ScannerPageOnFake, TerminationAsksFirstAndRequestsTheCardsProgram) {
  scan_finds({app("Alpha", 2, 0, {"11"}), app("Beta", 3, 1, {"7", "8"}), app("Bos", 1, 0)});
  page.refresh_scanner_table();
  table().selectRow(row_of("Beta"));
  MessageBoxCatcher boxes;
  // The answer must be set before the click, because the question is asked and answered inside it.
  boxes.answer = QMessageBox::No;
  engine.clear_calls();
  page.btn_app_kill()->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "'Beta' uygulamasını (PID: 7, 8) sonlandırmak istediğinize emin misiniz?");
  EXPECT_TRUE(engine.calls().empty()) << "No ends nothing";

  boxes.answer = QMessageBox::Yes;
  engine.with_canned([](CannedEngine& c) { c.results["terminate_app_processes"] = {true, "Beta sonlandırıldı."}; });
  const int scans = engine.reads("scan_apps");
  page.btn_app_kill()->click();
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"terminate_app_processes Beta 7,8"});
  EXPECT_EQ(engine.reads("scan_apps"), scans + 1) << "the table is scanned again";
  // The refused question, the accepted question and the result make three, so the result is at
  // index 2.
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[2].title, "Süreç Sonlandırıldı");
  EXPECT_EQ(boxes.boxes[2].text, "Beta sonlandırıldı.");

  engine.with_canned([](CannedEngine& c) { c.results["terminate_app_processes"] = {false, "İzin yok."}; });
  page.btn_app_kill()->click();
  // Beta is still chosen after the rescan, so this click adds another question and the failure's
  // warning: 3 + 2 = 5.
  ASSERT_EQ(boxes.boxes.size(), 5u);
  EXPECT_EQ(boxes.boxes[4].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.boxes[4].text, "İzin yok.");

  // No process to end: said so, nothing asked of the engine.
  engine.clear_calls();
  table().selectRow(row_of("Bos"));
  page.btn_app_kill()->click();
  // Bos was scanned without a PID, so this message comes in place of the question.
  EXPECT_EQ(boxes.boxes.back().text, "'Bos' için aktif çalışan bir süreç (PID) yok.");
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(ScannerPageOnFake, TheChosenEndpointGoesOntoTheSplitListAsABareAddress) {
  page.show_apps({app("Tarayici", 1, 0, {"42"}, {"TCP -> [2001:db8::9]:443", "TCP -> 203.0.113.8 -> Owner:443"})});
  QSignalSpy split_changed(&page, &ScannerPage::split_list_changed);
  MessageBoxCatcher boxes;
  page.list_app_endpoints()->setCurrentRow(1);
  page.btn_app_split_ip()->click();
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"add_split_tunnel_address 203.0.113.8"});
  EXPECT_EQ(split_changed.count(), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Split Tunnel Eklendi");

  // A refill with the same program keeps the chosen endpoint.
  page.show_apps({app("Tarayici", 2, 0, {"42"}, {"TCP -> [2001:db8::9]:443", "TCP -> 203.0.113.8 -> Owner:443"})});
  // The refill brought a new socket count but the same endpoints, so rebuilding the list must not
  // lose row 1.
  ASSERT_NE(page.list_app_endpoints()->currentItem(), nullptr);
  EXPECT_EQ(page.list_app_endpoints()->currentRow(), 1);
}

TEST_F(ScannerPageOnFake, AnIpv6EndpointInBracketsGoesToTheSplitListAsItsAddress) {
  // As the scan writes them: an IPv6 address in brackets before its port.
  page.show_apps({app("Tarayici", 2, 0, {"42"}, {"TCP -> [2001:db8::99]:43435", "TCP -> 10.0.0.5:443"})});
  ASSERT_EQ(page.list_app_endpoints()->count(), 2);
  EXPECT_EQ(page.list_app_endpoints()->item(0)->text().toStdString(), "TCP -> [2001:db8::99]:43435");
  EXPECT_EQ(page.list_app_endpoints()->item(1)->text().toStdString(), "TCP -> 10.0.0.5:443");

  MessageBoxCatcher boxes;
  page.list_app_endpoints()->setCurrentRow(0);
  // The address has colons of its own, so the brackets mark where it ends: cutting at the first
  // colon would leave only "[2001".
  page.btn_app_split_ip()->click();
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"add_split_tunnel_address 2001:db8::99"});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "'2001:db8::99' adresi Split Tunneling (Doğrudan Geçiş) listesine eklendi.");
}

}  // namespace
}  // namespace q72test
