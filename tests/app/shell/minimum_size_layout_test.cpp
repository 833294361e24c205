// The window at its minimum size (1080 × 700) with the widest texts its pages
// show in use: a busy link's rates, large counters, a long scanner hint and
// counts, a profile whose Endpoint is one long token. Nothing is cut off and
// nothing pushes a page wider than the window.
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_page.h"
#include "app/dashboard/status_texts.h"
#include "app/pages/scanner_page.h"
#include "app/settings/settings_page.h"
#include "app/shell/dark_theme.h"
#include "app/shell/main_window.h"
#include "engine/service/service.h"
#include "tests/app/shell/test_app.h"

namespace {

using q72::MainWindow;
using q72::PageIndex;

q72::Q72AdBlockService& service() {
  static const auto s = q72test::make_window_service();
  return *s;
}

// All of the label's text is on screen: a label that wraps is tall enough for
// its lines at the width it got, one that does not is wide enough.
void expect_whole(const QLabel* l) {
  const std::string text = l->text().toStdString();
  if (l->wordWrap()) {
    EXPECT_LE(l->heightForWidth(l->contentsRect().width() + l->margin() * 2), l->height()) << text;
    EXPECT_GE(l->width(), l->minimumSizeHint().width()) << text;
  } else {
    EXPECT_LE(l->sizeHint().width(), l->width()) << text;
  }
}

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

class MinimumSizeLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    QApplication& app = q72test::test_app();
    q72::apply_dark_palette(app);
    QApplication::setFont(q72::application_font());
    window_ = std::make_unique<MainWindow>(service());
    window_->resize(MAIN_SIZE);
    window_->show();
    settle();
    ASSERT_EQ(window_->size(), MAIN_SIZE);
  }

  static constexpr QSize MAIN_SIZE{q72::MAIN_WINDOW_MIN_WIDTH, q72::MAIN_WINDOW_MIN_HEIGHT};
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MinimumSizeLayout, StatCardsShowEveryFigureWhole) {
  q72::CounterValues v;
  v.blocked_queries = 1234567;
  v.block_percentage = 99;
  v.data_saved_mb = 12345.6;
  v.dns_latency_ms = 123.4;
  v.primary_ip = "94.140.14.14";
  v.secondary_ip = "94.140.15.15";
  v.down_kbps = 11745.3;  // about 11.7 MB/s each way
  v.up_kbps = 11980.5;
  v.total_rx_mb = 12345.67;
  v.rules_count = 1234567;
  v.mtu = 1420;
  q72::DashboardPage* page = window_->dashboard_page();
  page->show_counters(q72::counter_texts(v));
  settle();

  for (const QLabel* l : {page->lbl_stat_blocked(), page->lbl_sub_blocked(), page->lbl_stat_latency(),
                          page->lbl_sub_latency(), page->lbl_stat_traffic(), page->lbl_sub_traffic(),
                          page->lbl_stat_rules(), page->lbl_sub_rules()}) {
    expect_whole(l);
  }
  // Each rate on a line of its own, whole: never a figure broken apart.
  const QLabel* traffic = page->lbl_stat_traffic();
  const QFontMetrics fm = traffic->fontMetrics();
  EXPECT_GE(traffic->contentsRect().width(), fm.horizontalAdvance(QString::fromUtf8("↓ 11745.3 KB/s •")));
  EXPECT_LE(traffic->height(), 2 * fm.lineSpacing() + 4) << "two lines, not more";
}

TEST_F(MinimumSizeLayout, ScannerHintAndEveryColumnHeaderAreWhole) {
  window_->switch_page(PageIndex::Scanner);
  q72::ScannedApp a;
  a.name = "Mozilla Firefox";
  a.raw_name = "firefox";
  a.active_connections = 12345;
  a.blocked_count = 123456;
  a.pids_list = {"123456", "234567", "345678"};
  a.protocols_str = "TCP/UDP";
  a.sample_remote = "2606:4700:4700::1111 -> one.one.one.one (Cloudflare DNS)";
  std::vector<q72::ScannedApp> rows(40, a);  // more rows than fit: the vertical bar takes its width too
  for (size_t i = 0; i < rows.size(); ++i) rows[i].name += " " + std::to_string(i);
  window_->scanner_page()->show_apps(rows);
  settle();

  expect_whole(window_->scanner_page()->lbl_scanner_status());
  QTableView* table = window_->scanner_page()->scanner_table();
  QHeaderView* header = table->horizontalHeader();
  int total = 0;
  for (int c = 0; c < header->count(); ++c) {
    EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "column " << c;
    total += header->sectionSize(c);
  }
  EXPECT_LE(total, table->viewport()->width()) << "nothing off the right edge, where no bar reaches";
  EXPECT_EQ(header->sortIndicatorSection(), -1);
}

TEST_F(MinimumSizeLayout, ALongEndpointNeverWidensTheSettingsPage) {
  for (const size_t length : {size_t{253}, size_t{1500}}) {
    SCOPED_TRACE(length);
    {
      std::ofstream f(service().wg_conf_file());
      f << "[Interface]\nPrivateKey = aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29y\nAddress = 10.72.0.2/24\n"
           "[Peer]\nPublicKey = aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29y\nEndpoint = "
        << std::string(length, 'e') << ":51820\n";
    }
    window_->switch_page(PageIndex::Settings);
    q72::SettingsPage* page = window_->settings_page();
    page->refresh_wg_profile_label();
    settle();

    const QString line = page->lbl_wg_profile_status()->text();
    EXPECT_GE(line.count(QLatin1Char('e')), static_cast<int>(length)) << "the whole endpoint is shown";
    EXPECT_LE(page->widget()->width(), page->viewport()->width()) << "the cards stay inside the window";
    EXPECT_FALSE(page->horizontalScrollBar()->isVisible());
    expect_whole(page->lbl_wg_profile_status());
    QPushButton* apply = page->btn_apply_mtu();
    const QPoint right_edge = apply->mapTo(page->viewport(), QPoint(apply->width(), 0));
    EXPECT_LE(right_edge.x(), page->viewport()->width()) << "the apply button stays in sight";
  }
  std::remove(service().wg_conf_file().c_str());
}

}  // namespace
