// What the window shows fits where it shows it, in the real window on the
// recording fake engine with the program's own look: the query tables'
// columns as rows arrive after the window was laid out, and the pause panel
// at the window's minimum size.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_page.h"
#include "app/models/query_log_model.h"
#include "app/pages/logs_page.h"
#include "app/shell/dark_theme.h"
#include "app/shell/main_window.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/fake_engine_api.h"

namespace q72test {
namespace {

using q72::MainWindow;
using q72::PageIndex;
using q72::QueryLogModel;

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// A shown window on `engine`, in the program's palette and font, whose own
// tick is stopped: the test decides when the log is read.
std::unique_ptr<MainWindow> window_on(FakeEngineApi& engine, QSize size) {
  QApplication& app = test_app();
  q72::apply_dark_palette(app);
  QApplication::setFont(q72::application_font());
  auto w = std::make_unique<MainWindow>(engine);
  w->findChild<QTimer*>("RefreshTimer")->stop();
  w->resize(size);
  w->show();
  settle();
  return w;
}

// The cells of `columns` whose text the view would cut short: its style's
// text rectangle for the cell, less the margins it draws the text within,
// is narrower than the text in the cell's own font.
std::vector<std::string> cut_cells(const QTableView& view, std::initializer_list<int> columns) {
  std::vector<std::string> cut;
  const QAbstractItemModel& model = *view.model();
  QStyle* style = view.style();
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  for (int r = 0; r < model.rowCount(); ++r) {
    for (const int c : columns) {
      const QModelIndex index = model.index(r, c);
      QStyleOptionViewItem option;
      option.initFrom(&view);
      option.widget = &view;
      option.index = index;
      option.rect = QRect(0, 0, view.columnWidth(c), view.rowHeight(r));
      option.text = index.data().toString();
      option.font = index.data(Qt::FontRole).value<QFont>();
      option.fontMetrics = QFontMetrics(option.font);
      option.features |= QStyleOptionViewItem::HasDisplay;
      option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
      const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &option, &view).width() - 2 * margin;
      const int needed = option.fontMetrics.horizontalAdvance(option.text);
      if (needed > room) {
        cut.push_back("row " + std::to_string(r) + " column " + std::to_string(c) + " \"" +
                      option.text.toStdString() + "\": needs " + std::to_string(needed) + ", has " +
                      std::to_string(room));
      }
    }
  }
  return cut;
}

// Newest first, as the log hands them out; every kind of text the columns show.
void log_queries(FakeEngineApi& engine, int count, const std::string& reason = "Reklam/İzleyici Filtresi") {
  engine.with_canned([&](CannedEngine& c) {
    for (int i = 0; i < count; ++i) {
      q72::TrafficLogEntry e;
      e.serial = c.query_log.size() + 1;
      e.timestamp = 1700000000.0 + 3600.0 * static_cast<double>(e.serial % 24) + 59 * 60 + 58;
      e.domain = "q" + std::to_string(e.serial) + ".ads.example";
      e.is_blocked = e.serial % 2 == 0;
      e.app_name = e.serial % 3 == 0 ? "Mozilla Firefox" : "Sistem DNS";
      e.protocol = e.serial % 3 == 0 ? "DNS/HTTPS" : "DNS";
      e.reason = e.is_blocked ? reason : "İzin Verildi";
      c.query_log.insert(c.query_log.begin(), e);
    }
  });
}

constexpr std::initializer_list<int> RECENT_COLUMNS = {QueryLogModel::TIME, QueryLogModel::STATUS,
                                                       QueryLogModel::PROGRAM, QueryLogModel::PROTOCOL};
constexpr std::initializer_list<int> LOG_COLUMNS = {QueryLogModel::TIME, QueryLogModel::STATUS,
                                                    QueryLogModel::PROGRAM, QueryLogModel::PROTOCOL,
                                                    QueryLogModel::REASON};
const std::vector<std::string> NONE;

TEST(WindowFit, QueriesThatArriveAfterTheTablesWereLaidOutEmptyAreNeverCut) {
  FakeEngineApi engine;
  auto w = window_on(engine, {q72::MAIN_WINDOW_WIDTH, q72::MAIN_WINDOW_HEIGHT});
  QTableView& recent = *w->dashboard_page()->recent_table();
  QTableView& logs = *w->logs_page()->logs_table();

  // The first queries come a few seconds after the start.
  log_queries(engine, 6);
  w->refresh_ui();
  settle();
  ASSERT_EQ(recent.model()->rowCount(), 6);
  EXPECT_EQ(cut_cells(recent, RECENT_COLUMNS), NONE);

  // The logs page, opened for the first time.
  w->switch_page(PageIndex::Logs);
  settle();
  ASSERT_EQ(logs.model()->rowCount(), 6);
  EXPECT_EQ(cut_cells(logs, LOG_COLUMNS), NONE);

  // A wider reason than any before, while the page is shown.
  log_queries(engine, 2, "AdGuard / EasyPrivacy İzleyici ve Reklam Listesi");
  w->refresh_ui();
  settle();
  ASSERT_EQ(logs.model()->rowCount(), 8);
  EXPECT_EQ(cut_cells(logs, LOG_COLUMNS), NONE);
}

TEST(WindowFit, QueriesShownAgainAfterASearchThatMatchedNothingAreNeverCut) {
  FakeEngineApi engine;
  auto w = window_on(engine, {q72::MAIN_WINDOW_WIDTH, q72::MAIN_WINDOW_HEIGHT});
  w->switch_page(PageIndex::Logs);
  QTableView& logs = *w->logs_page()->logs_table();
  w->logs_page()->txt_log_search()->setText("eşleşmeyen-arama");
  log_queries(engine, 5, "AdGuard / EasyPrivacy İzleyici ve Reklam Listesi");
  w->refresh_ui();
  settle();
  ASSERT_EQ(logs.model()->rowCount(), 0);

  w->logs_page()->txt_log_search()->clear();
  settle();
  ASSERT_EQ(logs.model()->rowCount(), 5);
  EXPECT_EQ(cut_cells(logs, LOG_COLUMNS), NONE);
}

// Every text of the label is on screen: tall enough for its lines at the
// width it got, never narrower than its widest unbreakable run.
void expect_whole(const QLabel& l) {
  EXPECT_GE(l.width(), l.minimumSizeHint().width());
  EXPECT_LE(l.heightForWidth(l.contentsRect().width() + 2 * l.margin()), l.height());
}

TEST(WindowFit, PausePanelShowsItsCaptionAndButtonsWholeAtTheMinimumSizePausedOrNot) {
  const QString MODE = QString::fromUtf8("(Banka / Resmi Site Modu):");
  const struct {
    const char* name;
    QSize size;
    int pause_seconds;
  } cases[] = {
      {"minimum size, paused", {q72::MAIN_WINDOW_MIN_WIDTH, q72::MAIN_WINDOW_MIN_HEIGHT}, 300},
      {"minimum size, not paused", {q72::MAIN_WINDOW_MIN_WIDTH, q72::MAIN_WINDOW_MIN_HEIGHT}, 0},
      {"default size, paused", {q72::MAIN_WINDOW_WIDTH, q72::MAIN_WINDOW_HEIGHT}, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngineApi engine;
    engine.with_canned([&](CannedEngine& canned) { canned.status.pause_remaining_seconds = c.pause_seconds; });
    auto w = window_on(engine, c.size);
    w->refresh_ui();
    settle();
    ASSERT_EQ(w->size(), c.size);

    q72::DashboardPage& page = *w->dashboard_page();
    ASSERT_EQ(page.btn_resume_now()->isVisible(), c.pause_seconds > 0);
    std::vector<QPushButton*> buttons = page.pause_buttons();
    if (c.pause_seconds > 0) buttons.push_back(page.btn_resume_now());
    for (const QPushButton* b : buttons) {
      EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
      EXPECT_TRUE(b->geometry().right() < b->parentWidget()->contentsRect().right()) << b->text().toStdString();
    }

    auto* caption = qobject_cast<QLabel*>(page.btn_resume_now()->parentWidget()->layout()->itemAt(0)->widget());
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text().replace(QChar(0x00A0), QLatin1Char(' ')),
              QString::fromUtf8("⏱ Geçici Duraklat (Banka / Resmi Site Modu):"));
    expect_whole(*caption);
    // The mode's name is never broken across lines.
    EXPECT_GE(caption->contentsRect().width(), caption->fontMetrics().horizontalAdvance(MODE));
    if (c.size.width() == q72::MAIN_WINDOW_WIDTH) {
      EXPECT_GE(caption->contentsRect().width(), caption->fontMetrics().horizontalAdvance(caption->text()))
          << "one line where there is room";
    }
  }
}

}  // namespace
}  // namespace q72test
