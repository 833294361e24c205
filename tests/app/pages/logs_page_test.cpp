// The traffic log page in the window: what it is built of, how the search
// and the filter buttons narrow the log, and which name the row actions
// put onto the user's lists.
#include <string>
#include <vector>

#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include "app/pages/logs_page.h"
#include "app/pages/rules_page.h"
#include "app/pages/scanner_page.h"
#include "tests/app/pages/pages_fixture.h"
#include "tests/support/service_owners.h"
#include "tests/support/table_reads.h"

namespace q72test {
namespace {

using q72::LogsPage;

// Column 2 holds the domain or server. Reading the table's cells rather than the page's entries
// checks what is on show after filtering.
std::vector<std::string> shown_domains(const QTableView& t) { return column_texts(t, 2); }

// The page is reached through the whole window, because the row actions also touch the stored
// lists, the rules page and the filter engine.
class LogsPageTest : public PagesTest {
 protected:
  LogsPage& page() { return *window().logs_page(); }
  QTableView& table() { return *page().logs_table(); }
  // Hands the service's current log to the page directly, so a test can add entries and see them
  // without waiting for a timer.
  void refresh() { window().logs_page()->show_log(svc().logs_snapshot()); }
};

// Under a Turkish locale, lowering "I" by the locale's rules gives a dotless ı. The
// case-insensitive searches below, such as "GITHUB", prove something only if that locale is really
// in force.
TEST(PagesLocale, TestsRunUnderTheTurkishLocale) { expect_turkish_locale(); }

TEST_F(LogsPageTest, BuiltAsDesigned) {
  QTableView& t = table();
  EXPECT_EQ(window().findChild<QTableView*>("logs_table"), &t);
  EXPECT_EQ(window().findChild<QLineEdit*>("txt_log_search"), page().txt_log_search());
  ASSERT_EQ(t.model()->columnCount(), 6);
  const char* headers[] = {"Saat", "Durum", "Alan Adı / Sunucu", "Uygulama", "Protokol", "Filtre Nedeni"};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(header_text(t, c), headers[c]);
    // The domain column takes the spare width; the other five fit their contents.
    EXPECT_EQ(t.horizontalHeader()->sectionResizeMode(c), c == 2 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
  }
  EXPECT_FALSE(t.verticalHeader()->isVisible());
  EXPECT_EQ(t.verticalHeader()->defaultSectionSize(), 34);
  EXPECT_EQ(t.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(t.selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_FALSE(t.isSortingEnabled()) << "rows keep the log's order, newest first";
  EXPECT_EQ(page().txt_log_search()->height(), 38);
  const struct {
    const char* text;
    const char* style_class;
  } buttons[] = {{"Tümü", "SecondaryBtn"},
                 {"✖ Engellenenler", "DangerBtn"},
                 {"✔ İzin Verilenler", "PrimaryBtn"},
                 {"✖ Seçili Alan Adını Kara Listeye Ekle", "DangerBtn"},
                 {"✔ Seçili Alan Adını Beyaz Listeye Ekle", "PrimaryBtn"}};
  for (const auto& b : buttons) {
    // Buttons are found by their visible text, so a changed label makes this fail at the null
    // check. The object name is compared because it selects the button's style.
    QPushButton* btn = button(&page(), b.text);
    ASSERT_NE(btn, nullptr);
    EXPECT_EQ(btn->objectName().toStdString(), b.style_class) << b.text;
    EXPECT_FALSE(btn->isCheckable());
  }
  EXPECT_EQ(page().log_filter_mode(), "ALL");
}

// Entries are added oldest first and the table shows the newest on top, so the expected lists run
// in the reverse order of the add_log calls.
TEST_F(LogsPageTest, SearchAndFilterButtonsNarrowTheLogAtOnce) {
  add_log("ads.doubleclick.net", true, "Chrome", 5);
  add_log("www.google.com", false, "Chrome", 4);
  add_log("Telemetry.Example.ORG", true, "Sistem DNS", 3);
  add_log("203.0.113.7 -> github.com (GitHub)", false, "Brave", 2);
  add_log("haber.example", false, "Firefox", 1);
  const std::vector<std::string> all = {"haber.example", "203.0.113.7 -> github.com (GitHub)",
                                        "Telemetry.Example.ORG", "www.google.com", "ads.doubleclick.net"};
  const struct {
    const char* button;  // pressed first, or nullptr
    const char* search;
    std::vector<std::string> shown;
  } cases[] = {
      {"Tümü", "", all},
      {"✖ Engellenenler", "", {"Telemetry.Example.ORG", "ads.doubleclick.net"}},
      {"✔ İzin Verilenler", "", {"haber.example", "203.0.113.7 -> github.com (GitHub)", "www.google.com"}},
      {"Tümü", "", all},  // every entry comes back after a narrowing mode
      {nullptr, "  CHROME ", {"www.google.com", "ads.doubleclick.net"}},  // program, trimmed, any case
      {"✖ Engellenenler", "chrome", {"ads.doubleclick.net"}},
      {"Tümü", "example.org", {"Telemetry.Example.ORG"}},  // the domain, any case
      {nullptr, "GITHUB", {"203.0.113.7 -> github.com (GitHub)"}},  // no dotless ı under tr_TR
      {nullptr, "   ", all},
      {nullptr, "yok-boyle-bir-sey", {}},
  };
  // The cases build on each other. A null button keeps the mode of the row before, so "GITHUB" is
  // searched under "Tümü". The button is pressed while the previous search text is still in the
  // box. Setting an equal text sends no change signal, so where the search stays empty the press
  // itself must refill the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button ? c.button : "-") + " / '" + c.search + "'");
    if (c.button) button(&page(), c.button)->click();
    page().txt_log_search()->setText(QString::fromUtf8(c.search));
    EXPECT_EQ(shown_domains(table()), c.shown);
  }
  // A button alone refills, without waiting for the next tick.
  page().txt_log_search()->clear();
  // The box is already empty here, so of the five entries the two blocked ones remain.
  button(&page(), "✖ Engellenenler")->click();
  EXPECT_EQ(page().log_filter_mode(), "BLOCKED");
  EXPECT_EQ(rows(table()), 2);
  EXPECT_EQ(cell_text(table(), 0, 5), "Q72 DNS Torvelı") << "the logs table shows the reason";
}

TEST_F(LogsPageTest, WhitelistTakesTheSelectedEntryAfterItMovedDown) {
  // The newest entry, site9, is in row 0, so row 3 holds site6.
  for (int i = 0; i < 10; ++i) add_log("site" + std::to_string(i) + ".example", false, "Chrome", 20 - i);
  refresh();
  set_current_cell(table(), 3, 2);
  const std::string chosen = cell_text(table(), 3, 2);
  ASSERT_EQ(chosen, "site6.example");

  // The five newer entries take rows 0 to 4, from new4 down to new0. Row 3 becomes new1, and site6
  // moves from row 3 to row 3 + 5 = 8. An action that remembered the row number would put new1
  // onto the list.
  for (int i = 0; i < 5; ++i) add_log("new" + std::to_string(i) + ".example", false, "Chrome", 5 - i);
  refresh();
  ASSERT_EQ(rows(table()), 15);
  EXPECT_EQ(cell_text(table(), 3, 2), "new1.example") << "row 3 now shows another entry";
  EXPECT_EQ(current_row(table()), 8) << "the selection went with its entry";

  // Created before the first press, so its list covers every box of this test; the sizes checked
  // below are running totals.
  MessageBoxCatcher boxes;
  // The list is checked in the running service and in the saved configuration, because a change
  // held just in memory would be lost at the next start.
  button(&page(), "✔ Seçili Alan Adını Beyaz Listeye Ekle")->click();
  EXPECT_EQ(stored("whitelist").back(), chosen);
  EXPECT_EQ(saved_config()["whitelist"].back(), chosen) << "saved at once";
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Beyaz Liste");
  EXPECT_EQ(boxes.boxes[0].text, "'site6.example' beyaz listeye eklendi.");
  ASSERT_NE(window().rules_page()->list_white()->findItems("site6.example", Qt::MatchExactly).size(), 0)
      << "the rules page shows it";

  // Added again: nothing changes and nothing is said.
  const size_t count = stored("whitelist").size();
  button(&page(), "✔ Seçili Alan Adını Beyaz Listeye Ekle")->click();
  EXPECT_EQ(stored("whitelist").size(), count);
  EXPECT_EQ(boxes.boxes.size(), 1u);

  // An entry that no longer shows leaves no row to act on.
  const size_t blocked = stored("blacklist").size();
  // "site6.example" does not contain "new", so the search hides the selected entry. The current
  // row must become -1 rather than pass to a neighbour, or the next press would block a site
  // nobody chose.
  page().txt_log_search()->setText("new");
  EXPECT_EQ(current_row(table()), -1);
  button(&page(), "✖ Seçili Alan Adını Kara Listeye Ekle")->click();
  EXPECT_EQ(stored("blacklist").size(), blocked);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(LogsPageTest, BlacklistTakesTheOwnersNameAndRefusesWhatIsNoName) {
  MessageBoxCatcher boxes;
  // The name must not be blocked beforehand; otherwise the check after the press would hold
  // without the press having done anything.
  ASSERT_FALSE(owners(svc()).filter_engine().check_domain("cdn.tracker.example").first);
  // The row's text carries an address, a middle part and a remark in brackets. What reaches the
  // list is the name after the last arrow, in lower case.
  add_log("203.0.113.9 -> X -> CDN.Tracker.Example (Acme)", false, "Brave");
  refresh();
  set_current_cell(table(), 0, 0);
  button(&page(), "✖ Seçili Alan Adını Kara Listeye Ekle")->click();
  EXPECT_EQ(stored("blacklist").back(), "cdn.tracker.example");
  EXPECT_TRUE(owners(svc()).filter_engine().check_domain("cdn.tracker.example").first) << "the filter follows at once";
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "'cdn.tracker.example' kara listeye eklendi.");

  const size_t count = stored("blacklist").size();
  // The hex escape ends at the "n", which is no hex digit, so the name holds one control
  // character. It is refused with a warning under the list's title, and the blacklist keeps its
  // size.
  add_log("bad\x01name.example", false);
  refresh();
  set_current_cell(table(), 0, 0);
  button(&page(), "✖ Seçili Alan Adını Kara Listeye Ekle")->click();
  EXPECT_EQ(stored("blacklist").size(), count) << "nothing that is no host name reaches the hosts file";
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.boxes[1].title, "Kara Liste");

  // No current row: nothing happens.
  set_current_cell(table(), -1, -1);
  // The bad entry is still in the table, so a press that fell back to some row would bring up a
  // third box. The total staying at 2 shows that the missing row is passed over in silence.
  button(&page(), "✔ Seçili Alan Adını Beyaz Listeye Ekle")->click();
  EXPECT_EQ(boxes.boxes.size(), 2u);
}

// The row actions act on a row the user selected and sees selected. Here
// the chosen row is filtered away through the scanner's program view, and
// the focus coming into the table makes cell (0,0) current with nothing
// highlighted: that row is no choice.
TEST_F(LogsPageTest, ActionsIgnoreACurrentCellNobodySelected) {
  add_log("popads.net", true, "Brave", 3);
  add_log("2001:db8::7", false, "Brave", 2);
  add_log("github.com", false, "Mozilla Firefox", 1);
  // The window needs a size and must be shown, since the clicks below are aimed at the rectangles
  // of laid-out rows.
  window().resize(1200, 780);
  window().show();
  window().switch_page(q72::PageIndex::Logs);
  ASSERT_EQ(shown_domains(table()), (std::vector<std::string>{"github.com", "2001:db8::7", "popads.net"}));
  // A real mouse click on the viewport goes through the view's own selection handling, so the row
  // becomes selected as well as current. The difference between those two states is what this test
  // is about.
  const auto click_row = [&](int row) {
    QTest::mouseClick(table().viewport(), Qt::LeftButton, Qt::NoModifier,
                      table().visualRect(table().model()->index(row, 2)).center());
  };
  // Row 0 is github.com, a Mozilla Firefox entry, picked because the Brave filter is about to
  // remove it together with its selection.
  click_row(0);
  ASSERT_TRUE(page().selected_entry());
  EXPECT_EQ(page().selected_entry()->domain, "github.com");

  q72::ScannedApp brave;
  brave.name = "Brave";
  brave.raw_name = "brave";
  brave.active_connections = 1;
  // The scanner page gets a single program without a real scan. Its button then turns to the log
  // page and narrows it to Brave's two entries.
  window().scanner_page()->show_apps({brave});
  window().scanner_page()->btn_app_filter_logs()->click();
  ASSERT_EQ(window().current_page(), q72::PageIndex::Logs);
  ASSERT_EQ(shown_domains(table()), (std::vector<std::string>{"2001:db8::7", "popads.net"}));
  // The event is sent straight to the table, so the test does not depend on the desktop giving the
  // window focus.
  QFocusEvent focus_in(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(&table(), &focus_in);
  // These two asserts set up the situation itself: a current row and an empty selection. If either
  // did not hold, the unchanged lists below would prove nothing.
  ASSERT_EQ(current_row(table()), 0) << "the toolkit's own current cell";
  ASSERT_TRUE(table().selectionModel()->selectedRows().isEmpty()) << "nothing highlighted";

  MessageBoxCatcher boxes;
  const auto blocked = stored("blacklist");
  const auto allowed = stored("whitelist");
  // The current row 0 shows 2001:db8::7, which is a valid list entry. If the handlers used the
  // current cell, the press would therefore add it and bring up a box; no check on the name would
  // stop it.
  button(&page(), "✖ Seçili Alan Adını Kara Listeye Ekle")->click();
  button(&page(), "✔ Seçili Alan Adını Beyaz Listeye Ekle")->click();
  EXPECT_EQ(stored("blacklist"), blocked);
  EXPECT_EQ(stored("whitelist"), allowed);
  EXPECT_TRUE(boxes.boxes.empty());

  // A row the user picks is acted on.
  click_row(1);
  // The same button now works, so the earlier silence came from the missing selection and not from
  // the program filter.
  button(&page(), "✖ Seçili Alan Adını Kara Listeye Ekle")->click();
  EXPECT_EQ(stored("blacklist").back(), "popads.net");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "'popads.net' kara listeye eklendi.");
}

}  // namespace
}  // namespace q72test
