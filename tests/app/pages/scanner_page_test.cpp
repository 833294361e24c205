// The application inspector in the window: its widget tree, the refill that
// keeps the chosen program, a real scan of a child's connection in the
// sandbox, and the actions on the program the card shows.
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/pages/logs_page.h"
#include "app/pages/rules_page.h"
#include "app/pages/scanner_page.h"
#include "app/shell/qt_translation.h"
#include "common/unique_fd.h"
#include "tests/app/pages/pages_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/real_app_scan.h"
#include "tests/support/scanned_app_rows.h"
#include "tests/support/table_reads.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;
using q72::ScannedApp;
using q72::ScannerPage;


// Drives the scanner page in a real window and reads back its table, card, endpoint list and
// message boxes. Rows arrive either from show_apps with hand-made records or from a scan through
// app_scanner, which a test replaces before it first asks for page(). One test runs the real scan
// against a child process that holds a connection. The page keeps its sort order and chosen
// program between refills, so within a test the order of steps matters and later checks build on
// earlier ones.
std::vector<std::string> names(const QTableView& t) { return column_texts(t, 0); }

class ScannerPageTest : public PagesTest {
 protected:
  ScannerPage& page() { return *window().scanner_page(); }
  QTableView& table() { return *page().scanner_table(); }
  std::string title() { return page().lbl_selected_app_title()->text().toStdString(); }
  // Returns the first row whose name cell matches, or -1. The index holds until the next sort or
  // refill, so tests look it up again after either.
  int row_of(const std::string& name) {
    for (int r = 0; r < rows(table()); ++r)
      if (cell_text(table(), r, 0) == name) return r;
    return -1;
  }
};

TEST_F(ScannerPageTest, BuiltAsDesigned) {
  QTableView& t = table();
  EXPECT_EQ(window().findChild<QTableView*>("scanner_table"), &t);
  ASSERT_EQ(t.model()->columnCount(), 6);
  const struct {
    const char* header;
    QHeaderView::ResizeMode mode;
  } columns[] = {{"Uygulama ↕", QHeaderView::Interactive},         {"Süreç / PID ↕", QHeaderView::Interactive},
                 {"Protokol ↕", QHeaderView::ResizeToContents},     {"Bağlantı ↕", QHeaderView::ResizeToContents},
                 {"Uzak Sunucu / IP ↕", QHeaderView::Stretch},      {"Engellenen ↕", QHeaderView::ResizeToContents}};
  // The fixed bound matches the columnCount assertion above, which stops the test before a shorter
  // model could be read past its end.
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(header_text(t, c), columns[c].header);
    EXPECT_EQ(t.horizontalHeader()->sectionResizeMode(c), columns[c].mode) << c;
  }
  EXPECT_EQ(t.columnWidth(0), 145);
  EXPECT_EQ(t.columnWidth(1), 175);
  EXPECT_EQ(t.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(t.verticalHeader()->isVisible());
  EXPECT_EQ(t.verticalHeader()->defaultSectionSize(), 34);
  EXPECT_EQ(t.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(t.selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(t.selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_TRUE(t.isSortingEnabled());
  EXPECT_EQ(page().list_app_endpoints()->maximumHeight(), 110);
  EXPECT_EQ(page().lbl_scanner_status()->text().toStdString(),
            "Uygulama satırına tıklayarak açık sunucu bağlantılarını inceleyebilir, filtreleyebilir veya süreci "
            "yönetebilirsiniz.");
  // This is the title without a chosen program; an empty scan has to bring it back.
  EXPECT_EQ(title(), "▸ Seçili Uygulama Detayı: Yukarıdaki listeden bir uygulamaya tıklayın");
  const struct {
    QPushButton* btn;
    const char* text;
    const char* style_class;
    int height;
  } buttons[] = {{page().btn_scan_now(), "⟳ Şimdi Yenile (TCP / UDP Tara)", "PrimaryBtn", 38},
                 {page().btn_app_filter_logs(), "Uygulamanın Trafik Loglarını Göster", "PrimaryBtn", 36},
                 {page().btn_app_split_ip(), "✔ Seçili IP'yi Split Tunnel'a Ekle", "SecondaryBtn", 36},
                 {page().btn_app_kill(), "✖ Uygulama Sürecini Sonlandır", "DangerBtn", 36}};
  for (const auto& b : buttons) {
    EXPECT_EQ(b.btn->text().toStdString(), b.text);
    EXPECT_EQ(b.btn->objectName().toStdString(), b.style_class);
    EXPECT_EQ(b.btn->height(), b.height);
    EXPECT_TRUE(b.btn->isEnabled());
  }
  EXPECT_EQ(page().btn_scan_now()->minimumWidth(), 220);
}

// The scan orders by sockets, then blocked counts; the table shows that order
// until a header is clicked, and no column claims to be sorted before.
TEST_F(ScannerPageTest, RowsStartInTheScansOrderUntilAHeaderIsClicked) {
  // The click below is aimed by header geometry, so the window gets a size and is shown on the
  // scanner page first.
  window().resize(1200, 780);
  window().show();
  window().switch_page(q72::PageIndex::Scanner);
  // Beta, Alpha, Gamma is neither ascending nor descending by name, so a hidden sort on the first
  // column would change it.
  const std::vector<ScannedApp> scan = {app("Beta", 10, 2), app("Alpha", 9, 0), app("Gamma", 0, 3)};
  page().show_apps(scan);
  EXPECT_EQ(names(table()), (std::vector<std::string>{"Beta", "Alpha", "Gamma"}));
  // Sorting is enabled on this table, yet -1 means that no section carries the indicator, so the
  // rows are left as the scan gave them.
  EXPECT_EQ(table().horizontalHeader()->sortIndicatorSection(), -1) << "no sort indicator";
  page().show_apps({app("Zeta", 12, 0), app("Beta", 10, 2), app("Alpha", 9, 0)});
  EXPECT_EQ(names(table()), (std::vector<std::string>{"Zeta", "Beta", "Alpha"})) << "the next scan's order";

  QHeaderView* header = table().horizontalHeader();
  // The middle of section 0, in viewport coordinates. Its edge has to be avoided, because a press
  // there on an interactive section starts a resize instead of a sort.
  const QPoint first(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, first);
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  // The first click sorts ascending, which exactly reverses the scan's Zeta, Beta, Alpha; a click
  // that missed would leave the old order.
  EXPECT_EQ(names(table()), (std::vector<std::string>{"Alpha", "Beta", "Zeta"})) << "sorted by name on the click";
}

TEST_F(ScannerPageTest, RowsSortByCountsAndTheChosenProgramStaysChosen) {
  // The app() arguments read as name, open sockets, blocked count, PIDs, endpoint lines and
  // addresses. Three, two and no PIDs cover the three forms of the process cell.
  page().show_apps({app("Alpha", 9, 0, {"101", "2020", "33"}), app("Beta", 10, 2, {"7", "8"}),
                    app("Gamma", 0, 3, {}, {}, {})});
  ASSERT_EQ(rows(table()), 3);
  EXPECT_EQ(current_row(table()), 0) << "the first row is chosen when none was";
  // rfind with position 0 is a starts-with test: it can match only at the beginning, so the rest
  // of the title is left open here.
  EXPECT_EQ(title().rfind("▸ Seçili Uygulama: " + cell_text(table(), 0, 0) + "  |", 0), 0u);

  const int a = row_of("Alpha"), b = row_of("Beta"), g = row_of("Gamma");
  // At most two PIDs are spelled out: 101, 2020, 33 becomes "101, 2020...", exactly two appear
  // whole, and an empty list gives a dash.
  EXPECT_EQ(cell_text(table(), a, 1), "svc (PID: 101, 2020...)");
  EXPECT_EQ(cell_text(table(), b, 1), "svc (PID: 7, 8)");
  EXPECT_EQ(cell_text(table(), g, 1), "svc (PID: -)");
  EXPECT_EQ(cell_text(table(), b, 3), "10 aktif soket");
  EXPECT_EQ(cell_text(table(), g, 5), "3 engellenen");
  // The colour follows the blocked count: Alpha with 0 is green, Gamma with 3 is red.
  EXPECT_EQ(cell_colour(table(), a, 5), QColor("#34D399"));
  EXPECT_EQ(cell_colour(table(), g, 5), QColor("#F87171"));

  // The cells hold text such as "10 aktif soket", which as text would sort before "9 aktif soket".
  // Sorting by the number gives 0, 9, 10.
  table().sortByColumn(3, Qt::AscendingOrder);
  EXPECT_EQ(names(table()), (std::vector<std::string>{"Gamma", "Alpha", "Beta"})) << "9 before 10";
  table().sortByColumn(3, Qt::DescendingOrder);
  EXPECT_EQ(names(table()), (std::vector<std::string>{"Beta", "Alpha", "Gamma"}));

  table().selectRow(row_of("Beta"));
  EXPECT_EQ(title(), "▸ Seçili Uygulama: Beta  |  PID: 7, 8  |  Açık Soket: 10");
  // The next scan orders Beta last, with new counts and endpoints.
  page().show_apps({app("Delta", 50, 0, {"5"}), app("Alpha", 9, 0), app("Gamma", 0, 3),
                    app("Beta", 1, 2, {"7"}, {"TCP -> 198.51.100.4:443"}, {"198.51.100.4"})});
  // Descending by sockets gives 50, 9, 1, 0. Beta moves from row 0 to row 2, so the selection has
  // to follow the program's name and not its row number.
  EXPECT_EQ(names(table()), (std::vector<std::string>{"Delta", "Alpha", "Beta", "Gamma"})) << "the user's sort stays";
  ASSERT_GE(current_row(table()), 0);
  EXPECT_EQ(cell_text(table(), current_row(table()), 0), "Beta");
  EXPECT_EQ(title(), "▸ Seçili Uygulama: Beta  |  PID: 7  |  Açık Soket: 1") << "the card shows the new record";
  ASSERT_EQ(page().list_app_endpoints()->count(), 1);
  EXPECT_EQ(page().list_app_endpoints()->item(0)->text().toStdString(), "TCP -> 198.51.100.4:443");

  // Its endpoint stays chosen across a refill, too.
  page().list_app_endpoints()->setCurrentRow(0);
  page().show_apps({app("Beta", 1, 2, {"7"}, {"TCP -> 198.51.100.4:443"}, {"198.51.100.4"}), app("Alpha", 9, 0)});
  ASSERT_NE(page().list_app_endpoints()->currentItem(), nullptr);

  // Gone from the scan: the first row's program, shown on the card.
  page().show_apps({app("Alpha", 9, 0), app("Delta", 50, 0)});
  // The descending sort still holds, so Delta with 50 sockets is on top although the scan lists
  // Alpha first. The fallback choice is the first row as displayed, not the scan's first record.
  ASSERT_EQ(current_row(table()), 0);
  EXPECT_EQ(cell_text(table(), 0, 0), "Delta");
  // An assertion rather than an expectation, because the next line dereferences the card's record.
  ASSERT_TRUE(page().card_app());
  EXPECT_EQ(page().card_app()->name, "Delta");
  EXPECT_EQ(title().rfind("▸ Seçili Uygulama: Delta", 0), 0u);

  page().show_apps({});
  EXPECT_EQ(rows(table()), 0);
  EXPECT_FALSE(page().card_app());
  EXPECT_EQ(title(), "▸ Seçili Uygulama Detayı: Yukarıdaki listeden bir uygulamaya tıklayın");
  EXPECT_EQ(page().list_app_endpoints()->count(), 0);
}

TEST_F(ScannerPageTest, ManualRescanCannotRunInsideItself) {
  // Shared ownership keeps the counter alive for the scanner's copy of the lambda, which belongs
  // to the fixture and outlives this test body.
  auto scans = std::make_shared<std::atomic<int>>(0);
  app_scanner = [scans](const q72::AppBlockedCounts&) {
    ++*scans;
    return std::vector<ScannedApp>{app("Alpha", 2, 0, {"11"}), app("Beta", 3, 1, {"12"})};
  };
  ScannerPage& p = page();
  // Scans made before the click are subtracted, so the count below covers the click alone.
  const int at_start = scans->load();
  bool busy_seen = false;
  // Nothing runs the event loop between arming this timer and the click, so it can fire only when
  // the click handler itself processes events. That is the moment when re-entry is possible; if
  // the handler never processed events, busy_seen would stay false.
  QTimer::singleShot(0, [&] {
    busy_seen = p.scan_in_progress() && !p.btn_scan_now()->isEnabled() &&
                p.btn_scan_now()->text() == QString::fromUtf8("⏳ Taranıyor...");
    p.btn_scan_now()->click();      // disabled: ignored
    p.on_manual_scan_clicked();     // the guard: ignored
    window().switch_page(q72::PageIndex::Scanner);  // a page switch meanwhile: left to the running scan
  });
  p.btn_scan_now()->click();
  EXPECT_TRUE(busy_seen);
  // The timer tries three ways to start another scan; any of them getting through would push the
  // difference above 2.
  EXPECT_EQ(scans->load() - at_start, 2) << "one poll and one refill, nothing nested";
  EXPECT_FALSE(p.scan_in_progress());
  EXPECT_TRUE(p.btn_scan_now()->isEnabled());
  EXPECT_EQ(p.btn_scan_now()->text().toStdString(), "⟳ Şimdi Yenile (TCP / UDP Tara)");
  // The clock time varies, so it is matched by pattern. The totals are fixed: two records, and 2 +
  // 3 = 5 sockets.
  EXPECT_TRUE(std::regex_match(p.lbl_scanner_status()->text().toStdString(),
                               std::regex("✔ Son Tarama: \\d\\d:\\d\\d:\\d\\d — 2 aktif uygulama ve 5 açık TCP/UDP "
                                          "bağlantısı listelendi\\.")))
      << p.lbl_scanner_status()->text().toStdString();
}

TEST_F(ScannerPageTest, AFailingScanLeavesTheButtonUsableAndTheWindowRunning) {
  // Starts as false so that scans made while the page is being built succeed; the failure is
  // switched on once the page exists.
  auto fail = std::make_shared<std::atomic<bool>>(false);
  app_scanner = [fail](const q72::AppBlockedCounts&) {
    if (fail->load()) throw std::runtime_error("listing failed");
    return std::vector<ScannedApp>{app("Alpha", 1, 0, {"11"})};
  };
  ScannerPage& p = page();
  fail->store(true);
  p.btn_scan_now()->click();  // the failure stops at the slot
  // The busy flag, the button and its caption have to be restored on the throwing path too. A flag
  // left set would make the guard ignore every later manual scan.
  EXPECT_FALSE(p.scan_in_progress());
  EXPECT_TRUE(p.btn_scan_now()->isEnabled());
  EXPECT_EQ(p.btn_scan_now()->text().toStdString(), "⟳ Şimdi Yenile (TCP / UDP Tara)");
  window().switch_page(q72::PageIndex::Scanner);  // nor does it leave the window's own call
  fail->store(false);
  p.btn_scan_now()->click();
  // The same page recovers without being rebuilt: the next working scan fills the table.
  EXPECT_EQ(names(table()), std::vector<std::string>{"Alpha"});
}

// A listening socket on an outside-looking address of the namespace's lo.
q72::UniqueFd listen_on(const std::string& ip, uint16_t port) {
  // Non-blocking, so that accept4 returns at once with -1 while no connection has arrived, instead
  // of hanging the test.
  q72::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  // EXPECT and not ASSERT, because the fatal GoogleTest assertions return without a value and do
  // not compile in a function that returns one.
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(::listen(fd.get(), 4), 0);
  return fd;
}

TEST_F(ScannerPageTest, RealScanShowsAChildsConnectionAndEndsItOnlyAfterYes) {
  app_scanner = real_app_scanner();  // the real scan: this namespace holds only what the test makes
  // The address has to exist on lo before the listener is made, since bind refuses an address the
  // host does not have.
  add_lo_address("203.0.113.7");
  q72::UniqueFd listener = listen_on("203.0.113.7", 8443);
  q72::UniqueFd accepted;
  PeerProcess child("connected-sleep");
  // Bash opens descriptor 3 through its /dev/tcp path, then exec replaces the shell with sleep.
  // The PID stays the same and the socket is inherited, so the scan finds a process called sleep
  // that owns one connection. If the connection fails, && keeps sleep from starting. The lambda
  // answers true once the listener has accepted, and accepted keeps the other end open for the
  // rest of the test.
  child.start({"bash", "-c", "exec 3<>/dev/tcp/203.0.113.7/8443 && exec sleep 600"}, [&] {
    accepted = q72::UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return accepted.get() >= 0;
  });
  const std::string pid = std::to_string(child.pid());
  // Asked from the inspector instead of written out, so the test does not depend on how this
  // program's name is displayed.
  const std::string name = q72::ProcessInspector::friendly_name("sleep");

  page().btn_scan_now()->click();
  const int row = row_of(name);
  ASSERT_GE(row, 0) << "no row for the child";
  // The second column shows the process's own name, while the first shows the friendly one.
  EXPECT_EQ(cell_text(table(), row, 1), "sleep (PID: " + pid + ")");
  EXPECT_EQ(cell_text(table(), row, 2), "TCP");
  EXPECT_EQ(cell_text(table(), row, 3), "1 aktif soket");
  table().selectRow(row);
  EXPECT_EQ(title(), "▸ Seçili Uygulama: " + name + "  |  PID: " + pid + "  |  Açık Soket: 1");
  ASSERT_EQ(page().list_app_endpoints()->count(), 1);
  EXPECT_EQ(page().list_app_endpoints()->item(0)->text().toStdString(),
            "TCP -> " + q72::ProcessInspector::resolve_ip_label("203.0.113.7") + ":8443");

  MessageBoxCatcher boxes;
  boxes.answer = QMessageBox::No;
  page().btn_app_kill()->click();
  // No leaves just the question. The later Yes adds a second question and a result box, so the
  // total becomes 1 + 2 = 3 and the result is at index 2.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
  EXPECT_EQ(boxes.boxes[0].title, "Süreci Sonlandır");
  EXPECT_EQ(boxes.boxes[0].text, "'" + name + "' uygulamasını (PID: " + pid + ") sonlandırmak istediğinize emin misiniz?");
  // A signal takes effect asynchronously; without this pause the child could still look alive
  // after being signalled by mistake.
  QTest::qWait(200);
  EXPECT_TRUE(child.running()) << "No ends nothing";

  boxes.answer = QMessageBox::Yes;
  page().btn_app_kill()->click();
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[2].title, "Süreç Sonlandırıldı") << boxes.boxes[2].text;
  // The child ends some time after the signal is sent, so its exit is polled for, up to ten
  // seconds, rather than checked once.
  EXPECT_TRUE(process_until([&] { return !child.running(); }, 10s)) << "the child got its SIGTERM";
  const auto log = svc().command_logs_snapshot();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].command, "kill -15 " + pid);
  page().refresh_scanner_table();
  EXPECT_EQ(row_of(name), -1) << "gone from the next scan";
}

// Enter on the termination question answers "Hayır": a slip of the key
// must not signal a program.
TEST_F(ScannerPageTest, EnterOnTheTerminationQuestionEndsNothing) {
  // The button texts checked below are the Turkish ones, so the translation has to be in place
  // before the box is built.
  ASSERT_TRUE(q72::install_qt_turkish_translation(test_app()));
  PeerProcess child("sleeper");
  child.start({"sleep", "600"}, [] { return true; });
  const std::string pid = std::to_string(child.pid());
  // The record carries the PID of a live child, so a wrong answer would end a real process and be
  // noticed.
  page().show_apps({app("Uyuyan", 1, 0, {pid})});
  // Emptied here so that an empty log at the end proves that no kill was run.
  svc().clear_command_logs();

  struct Seen {
    std::string title;
    std::string default_text;
    std::vector<std::string> buttons;
  };
  // Empty until the first box is met. It also marks the question as answered, so a second visible
  // box is treated as a consequence of it.
  std::optional<Seen> seen;
  // The click below does not return until the modal question is closed, so the answer has to come
  // from within the box's own event loop. This timer keeps firing there.
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      // Top-level widgets include the window itself and possibly boxes already closed; neither may
      // be taken for the open question.
      if (!box || !box->isVisible()) continue;
      if (seen) {
        // Without closing this box as well, the click would never return and the test would hang
        // instead of failing.
        box->done(QMessageBox::Ok);  // what came after a wrong answer
        continue;
      }
      seen = Seen{box->windowTitle().toStdString(),
                  box->defaultButton() ? box->defaultButton()->text().toStdString() : "", {}};
      for (QAbstractButton* b : box->buttons()) seen->buttons.push_back(b->text().toStdString());
      // The key goes to the box and not to a chosen button, so the box decides which button Enter
      // presses.
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  poll.start();
  page().btn_app_kill()->click();
  poll.stop();

  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->title, "Süreci Sonlandır");
  EXPECT_EQ(seen->default_text, "&Hayır");
  // The order of the buttons depends on the platform style, so they are sorted before the
  // comparison.
  std::sort(seen->buttons.begin(), seen->buttons.end());
  EXPECT_EQ(seen->buttons, (std::vector<std::string>{"&Evet", "&Hayır"}));
  EXPECT_TRUE(svc().command_logs_snapshot().empty()) << "no kill ran";
  QTest::qWait(100);
  EXPECT_TRUE(child.running());
}

TEST_F(ScannerPageTest, TerminationNeverReachesTheEngineOrSpecialPids) {
  const std::string self = std::to_string(::getpid());
  // To kill, PID 0 means the caller's whole process group and -1 every process it may signal.
  // Together with the test's own PID, these are the values that must be filtered out.
  app_scanner = [self](const q72::AppBlockedCounts&) {
    return std::vector<ScannedApp>{app("Kendisi", 1, 0, {self, "0", "-1"}), app("Bos", 1, 0, {})};
  };
  page().refresh_scanner_table();
  MessageBoxCatcher boxes;
  // The user agrees to everything, so the filter on PIDs is all that can stop the signal.
  boxes.answer = QMessageBox::Yes;
  svc().clear_command_logs();

  table().selectRow(row_of("Kendisi"));
  page().btn_app_kill()->click();
  // The question and then a warning: the action was confirmed, but no PID was left to signal.
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.boxes[1].title, "Uyarı");
  const auto log = svc().command_logs_snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].command, "kill -15") << "none of the three reaches kill";

  table().selectRow(row_of("Bos"));
  page().btn_app_kill()->click();
  // Just one more box: a program without PIDs gets the notice straight away, with no question
  // before it.
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[2].title, "Bilgi");
  EXPECT_EQ(boxes.boxes[2].text, "'Bos' için aktif çalışan bir süreç (PID) yok.");

  page().show_apps({});
  page().btn_app_kill()->click();
  EXPECT_EQ(boxes.boxes.size(), 3u) << "nothing chosen: nothing asked";
}

TEST_F(ScannerPageTest, SplitAdditionStoresBareAddresses) {
  config_json = R"({"schema_version": 4, "enabled": false, "split_tunnel_ips": []})";
  MessageBoxCatcher boxes;
  // The endpoints cover plain addresses, owner labels and bracketed or bare IPv6. The port has to
  // go before the address is judged: "2001:db8::7:443" is itself a valid IPv6 address, yet the
  // last colon separates port 443 and "2001:db8::7" is stored.
  const struct {
    const char* endpoint;
    const char* stored;
  } cases[] = {
      {"TCP -> 203.0.113.7:443", "203.0.113.7"},
      {"TCP -> 203.0.113.8 -> Example Owner:443", "203.0.113.8"},
      {"UDP -> 192.168.1.1 (Yerel Ağ / Ağ Geçidi):53", "192.168.1.1"},
      {"TCP -> 2001:db8::7:443", "2001:db8::7"},
      {"TCP -> [2001:db8::9]:443", "2001:db8::9"},
      {"TCP -> 2606:4700::1111 -> one.one.one.one (Cloudflare):443", "2606:4700::1111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // The record's address differs from every endpoint in the cases, so storing it instead of the
    // chosen line would show up at once.
    page().show_apps({app("Tarayici", 1, 0, {"42"}, {c.endpoint}, {"198.51.100.99"})});
    page().list_app_endpoints()->setCurrentRow(0);
    page().btn_app_split_ip()->click();
    // New addresses go to the end of the list, so the last entry is the one this click added.
    EXPECT_EQ(stored("split_tunnel_ips").back(), c.stored);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().title, "Split Tunnel Eklendi");
    EXPECT_EQ(boxes.boxes.back().text, std::string("'") + c.stored + "' adresi Split Tunneling (Doğrudan Geçiş) listesine eklendi.");
  }
  const auto listed = stored("split_tunnel_ips");
  EXPECT_EQ(saved_config()["split_tunnel_ips"].get<std::vector<std::string>>(), listed);
  const auto& rules_list = *window().rules_page()->list_split();
  EXPECT_EQ(rules_list.count(), static_cast<int>(listed.size())) << "the rules page shows them";

  // Again: the same box, nothing stored twice.
  page().list_app_endpoints()->setCurrentRow(0);
  page().btn_app_split_ip()->click();
  EXPECT_EQ(stored("split_tunnel_ips"), listed);
  EXPECT_EQ(boxes.boxes.back().title, "Split Tunnel Eklendi");

  // Not an address: named in a warning and skipped.
  page().show_apps({app("Tarayici", 1, 0, {"42"}, {"TCP -> not-an-ip:443"}, {})});
  page().list_app_endpoints()->setCurrentRow(0);
  page().btn_app_split_ip()->click();
  // The record has no addresses either, so the list has to stay exactly as it was.
  EXPECT_EQ(stored("split_tunnel_ips"), listed);
  EXPECT_EQ(boxes.boxes.back().icon, QMessageBox::Warning);
  EXPECT_NE(boxes.boxes.back().text.find("'not-an-ip'"), std::string::npos) << boxes.boxes.back().text;

  // No endpoint chosen: the program's first address.
  page().show_apps({app("Oyun", 1, 0, {"43"}, {"TCP -> 198.51.100.5:443"}, {"198.51.100.4"})});
  // Clears the current item. The endpoint ends in .5 and the address in .4, so the stored value
  // tells which of the two was used.
  page().list_app_endpoints()->setCurrentItem(nullptr);
  page().btn_app_split_ip()->click();
  EXPECT_EQ(stored("split_tunnel_ips").back(), "198.51.100.4");

  // Only the placeholder, and no address at all.
  page().show_apps({app("Yerel", 1, 0, {"44"}, {}, {})});
  // With no endpoints the list still holds a placeholder row that can be chosen; its text must not
  // be taken for an address.
  page().list_app_endpoints()->setCurrentRow(0);
  const size_t count = stored("split_tunnel_ips").size();
  page().btn_app_split_ip()->click();
  EXPECT_EQ(stored("split_tunnel_ips").size(), count);
  EXPECT_EQ(boxes.boxes.back().title, "Split Tunnel");
  EXPECT_EQ(boxes.boxes.back().text, "Lütfen alt listeden dış sunucu IP'si içeren bir bağlantı seçin.");
}

TEST_F(ScannerPageTest, LogButtonOpensTheLogsPageOnTheProgramsEntries) {
  add_log("ads.example", true, "Brave", 3);
  add_log("www.example", false, "Chrome", 2);
  add_log("cdn.example", false, "Brave", 1);
  MessageBoxCatcher boxes;
  page().btn_app_filter_logs()->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Bilgi");
  EXPECT_EQ(boxes.boxes[0].text, "Lütfen önce tablodan bir uygulama seçin.");

  // A filter left over from earlier use. If the button did not reset it to ALL, the allowed
  // cdn.example entry would stay hidden and one row would be shown instead of two.
  window().logs_page()->set_log_filter("BLOCKED");
  page().show_apps({app("Brave", 2, 1, {"50"})});
  page().btn_app_filter_logs()->click();
  EXPECT_EQ(window().current_page(), q72::PageIndex::Logs);
  EXPECT_EQ(window().logs_page()->txt_log_search()->text(), "Brave");
  EXPECT_EQ(window().logs_page()->log_filter_mode(), "ALL");
  const QTableView& logs = *window().logs_page()->logs_table();
  ASSERT_EQ(rows(logs), 2);
  // cdn.example was added last, with 1 against 3 for ads.example, and stands above it. The search
  // text leaves Chrome's entry out.
  EXPECT_EQ(cell(logs, 0, 2), "cdn.example");
  EXPECT_EQ(cell(logs, 1, 2), "ads.example");
}

}  // namespace
}  // namespace q72test
