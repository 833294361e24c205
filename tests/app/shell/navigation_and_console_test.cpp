// The sidebar's page buttons, the switch between pages and the command
// console page, on a real service in the sandbox's fresh HOME.
#include <algorithm>
#include <string>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStackedWidget>
#include <QVariant>

#include <gtest/gtest.h>

#include "app/pages/console_page.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar.h"
#include "app/widgets/widget_style.h"
#include "common/text_util.h"
#include "engine/service/service.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/sandbox_env.h"
#include "tests/support/service_owners.h"

using q72::MainWindow;
using q72::PageIndex;

namespace {

// One service for all the tests here, built on the first call and kept until the process ends. The
// const covers only the pointer, so what one test logs or changes is still there for the next one,
// and a test cannot count on an empty log at its start.
q72::Q72AdBlockService& service() {
  static const auto s = q72test::make_window_service();
  return *s;
}

// Reads the marks in sidebar order. A button whose property was never set gives an empty string,
// not "false", so comparing the whole list also proves that each button carries a mark.
std::vector<std::string> active_marks(const MainWindow& w) {
  std::vector<std::string> out;
  for (auto* b : w.sidebar()->nav_buttons()) out.push_back(b->property("active").toString().toStdString());
  return out;
}

// Searches all descendants and returns the first exact match, or null, so callers assert on the
// result before using it. The text goes through fromUtf8 because the labels hold Turkish letters.
QPushButton* button_with_text(QWidget* root, const char* text) {
  for (auto* b : root->findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8(text)) return b;
  }
  return nullptr;
}

// Counts how often a widget is polished and unpolished while the base class still does the work.
// The two using lines bring back the overloads for palettes and the application, which the
// overrides for widgets would otherwise hide.
struct CountingStyle : QProxyStyle {
  int polishes = 0;
  int unpolishes = 0;
  void polish(QWidget* w) override {
    ++polishes;
    QProxyStyle::polish(w);
  }
  void unpolish(QWidget* w) override {
    ++unpolishes;
    QProxyStyle::unpolish(w);
  }
  using QProxyStyle::polish;
  using QProxyStyle::unpolish;
};

}  // namespace

TEST(Sidebar, HoldsTheBrandOneButtonPerPageTheResetAndTheStatusCard) {
  MainWindow w(service());
  ASSERT_NE(w.sidebar(), nullptr);
  EXPECT_EQ(w.sidebar()->objectName(), "Sidebar");
  // Equal minimum and maximum widths pin the sidebar at 260, whatever the window's size.
  EXPECT_EQ(w.sidebar()->minimumWidth(), 260);
  EXPECT_EQ(w.sidebar()->maximumWidth(), 260);

  std::vector<std::string> texts;
  for (auto* b : w.sidebar()->nav_buttons()) {
    texts.push_back(b->text().toStdString());
    EXPECT_EQ(b->objectName(), "NavBtn");
    EXPECT_EQ(b->height(), 40);
    // The current page is marked by the "active" property, not by a checked state.
    EXPECT_FALSE(b->isCheckable());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Kontrol Paneli", "Canlı DNS Trafiği", "İzin Listesi ve Kurallar",
                                             "Uygulama Denetçisi", "Ağ ve VPN Ayarları", "İşlem Günlüğü"}));

  QPushButton* reset = button_with_text(w.sidebar(), "Ağ Ayarlarını Sıfırla");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->objectName(), "DangerBtn");

  ASSERT_NE(w.sidebar()->lbl_side_status(), nullptr);
  EXPECT_TRUE(w.sidebar()->lbl_side_status()->wordWrap());
  ASSERT_NE(w.sidebar()->lbl_side_rules(), nullptr);
  EXPECT_EQ(w.sidebar()->lbl_side_rules()->parentWidget()->objectName(), "Card");
  // The constructor's forced refresh has already replaced the start texts.
  EXPECT_EQ(w.sidebar()->lbl_side_status()->text(), QString::fromUtf8(service().is_effectively_active() ? "● Reklam Torvelı Aktif"
                                                                                         : "○ Torvel Kapalı"));
  // Only the ending is compared here; the count before it is checked in
  // RuleCountIsGroupedByThousands.
  EXPECT_TRUE(w.sidebar()->lbl_side_rules()->text().endsWith(QString(" Kural • MTU %1").arg(service().current_mtu())));

  auto* brand = w.sidebar()->findChild<QFrame*>("BrandCard");
  ASSERT_NE(brand, nullptr);
  auto labels = brand->findChildren<QLabel*>();
  ASSERT_FALSE(labels.empty());
  // The logo has to be the first label found in the brand card; a label placed ahead of it would
  // be measured instead.
  QLabel* logo = labels.front();
  EXPECT_EQ(logo->size(), QSize(42, 42));
  const QPixmap pix = logo->pixmap(Qt::ReturnByValue);
  ASSERT_FALSE(pix.isNull()) << "icon_64.png ships in the assets folder";
  // Only the longer side is fixed, so a picture that is not square may be narrower or lower. At 40
  // it leaves one pixel free on either side of the 42 pixel label.
  EXPECT_EQ(std::max(pix.width(), pix.height()), 40);
}

// The formatter is tried alone first, on both sides of the first separator (999 and 1,000). Then
// the label must equal the same formatter's output for the filter's real count, so 1234567 rules
// at MTU 1420 would read "1,234,567 Kural • MTU 1420".
TEST(Sidebar, RuleCountIsGroupedByThousands) {
  const struct {
    long long count;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(q72::group_thousands(c.count), c.text);
  MainWindow w(service());
  EXPECT_EQ(w.sidebar()->lbl_side_rules()->text().toStdString(), q72::group_thousands(owners(service()).filter_engine().rules_count()) +
                                                      " Kural • MTU " + std::to_string(service().current_mtu()));
}

TEST(Navigation, MarksExactlyTheCurrentPageButtonAndIgnoresUnknownPages) {
  MainWindow w(service());
  EXPECT_EQ(w.current_page(), PageIndex::Dashboard);
  EXPECT_EQ(active_marks(w), (std::vector<std::string>{"true", "false", "false", "false", "false", "false"}));

  // The rows run in order on one window, so each builds on the row before. Logs comes twice to
  // show that choosing the current page again keeps its mark. The indexes 7 and -1 leave page 4
  // from the Settings row in place but clear every mark, as marked = -1 matches no button.
  const struct {
    int idx;
    int expected_page;
    int marked;  // -1: none
  } cases[] = {{PageIndex::Console, 5, 5}, {PageIndex::Logs, 1, 1},   {PageIndex::Logs, 1, 1},
               {PageIndex::Scanner, 3, 3}, {PageIndex::Settings, 4, 4}, {7, 4, -1},
               {-1, 4, -1},                {PageIndex::Dashboard, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idx);
    w.switch_page(c.idx);
    EXPECT_EQ(w.current_page(), c.expected_page);
    for (int i = 0; i < PageIndex::COUNT; ++i) {
      EXPECT_EQ(w.sidebar()->nav_buttons()[i]->property("active").toString(), i == c.marked ? "true" : "false") << i;
    }
  }

  // The buttons themselves: each one shows its own page.
  for (int i = PageIndex::COUNT - 1; i >= 0; --i) {
    // The table ended on the dashboard, so counting down from the last page makes each click a
    // real change of page.
    w.sidebar()->nav_buttons()[i]->click();
    EXPECT_EQ(w.current_page(), i);
    EXPECT_EQ(w.sidebar()->nav_buttons()[i]->property("active").toString(), "true");
  }
}

// An equal name must cost no restyling, a different one exactly one unpolish and one polish. The
// last row differs only in letter case and still counts as a change.
TEST(Navigation, RestylesAWidgetOnlyWhenItsClassChanges) {
  q72test::test_app();
  const struct {
    const char* from;
    const char* to;
    bool restyled;
  } cases[] = {{"SecondaryBtn", "SecondaryBtn", false},
               {"SecondaryBtn", "PrimaryBtn", true},
               {"SecondaryBtn", "secondarybtn", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    // Declared before the button so that it outlives it: setStyle does not take ownership of the
    // style.
    CountingStyle style;
    QPushButton button;
    button.setStyle(&style);
    button.setObjectName(c.from);
    // Drops whatever the setup itself counted, so the numbers below belong to the one call under
    // test.
    style.polishes = style.unpolishes = 0;
    q72::set_object_name_if_changed(&button, c.to);
    EXPECT_EQ(button.objectName(), c.to);
    EXPECT_EQ(style.polishes, c.restyled ? 1 : 0);
    EXPECT_EQ(style.unpolishes, c.restyled ? 1 : 0);
    // Takes the local style off the button before either of them is destroyed.
    button.setStyle(nullptr);
  }
}

TEST(ConsolePage, IsReadOnlyAndItsClearEmptiesOnlyTheInMemoryLog) {
  auto& s = service();
  MainWindow w(s);
  ASSERT_NE(w.console_page()->txt_console(), nullptr);
  EXPECT_TRUE(w.console_page()->txt_console()->isReadOnly());
  EXPECT_TRUE(w.console_page()->isAncestorOf(w.console_page()->txt_console()));
  EXPECT_NE(w.console_page()->findChild<QLabel*>(), nullptr);
  QPushButton* clear = button_with_text(w.console_page(), "Günlüğü Temizle");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->objectName(), "SecondaryBtn");
  EXPECT_EQ(clear->height(), 36);

  // Puts a known entry in both places, the log in memory and the file. The two assertions after it
  // make sure that the later checks compare against something that was really there.
  s.run_logged_command("Konsol Deneme Adımı", {"true"});
  ASSERT_FALSE(s.command_logs_snapshot().empty());
  ASSERT_NE(q72test::read_file(s.command_log_file()).find("Konsol Deneme Adımı"), std::string::npos);
  // Text set by hand, so an empty view after the click means that the click emptied it, not that
  // it had never been filled.
  w.console_page()->txt_console()->setPlainText("eski satırlar");

  clear->click();
  EXPECT_TRUE(s.command_logs_snapshot().empty());
  EXPECT_TRUE(w.console_page()->txt_console()->toPlainText().isEmpty());
  EXPECT_NE(q72test::read_file(s.command_log_file()).find("Konsol Deneme Adımı"), std::string::npos)
      << "the file on disk keeps every command";

  clear->click();  // an empty log stays empty, quietly
  EXPECT_TRUE(s.command_logs_snapshot().empty());

  s.run_logged_command("Sonraki Adım", {"true"});
  const auto after = s.command_logs_snapshot();
  // The count of one holds on the shared service only because the clear also removed what earlier
  // tests had logged.
  ASSERT_EQ(after.size(), 1u) << "only what was logged after the clear";
  EXPECT_EQ(after[0].action_name, "Sonraki Adım");
}
