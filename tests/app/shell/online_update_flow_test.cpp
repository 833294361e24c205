// The rules page's online update in the window, against the real filter in
// the sandbox, where neither feed can be reached.
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/pages/rules_page.h"
#include "app/shell/main_window.h"
#include "engine/filter/feed_download.h"
#include "engine/service/service.h"
#include "tests/app/shell/test_app.h"

using namespace std::chrono_literals;
using q72::MainWindow;

TEST(OnlineUpdateFlow, ButtonIsBusyUntilTheResultAndAFailureGetsTheSameInformationBox) {
  const auto service = q72test::make_window_service();
  MainWindow w(*service);
  QPushButton* button = w.rules_page()->btn_update_online();
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  q72test::MessageBoxCatcher boxes;

  button->click();  // the page hands the click to the window's flow
  EXPECT_FALSE(button->isEnabled()) << "a second click cannot start a second download";
  EXPECT_EQ(button->text(), QString::fromUtf8("⏳ İndiriliyor..."));
  ASSERT_EQ(w.running_actions().size(), 1u);

  // Each feed may take its connection time-out and then as long again for a
  // stalled answer; here neither resolves, so the box comes within a second.
  const auto feed_limit = q72::FeedFetchLimits{}.timeout;
  const auto limit = 2 * 2 * feed_limit + 30s;
  const auto state = [&] {
    return q72test::button_state(*button) + ", " + std::to_string(w.running_actions().size()) + " worker(s) listed";
  };
  ASSERT_TRUE(q72test::process_until([&] { return !boxes.boxes.empty(); }, limit, "the update's result box", state));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), QString::fromUtf8("⟳ Filtre Listelerini Güncelle"));
  EXPECT_EQ(boxes.boxes[0].title, "Filtre Veritabanı Güncellemesi");
  EXPECT_EQ(boxes.boxes[0].kind, q72test::MessageBoxCatcher::Kind::information) << "a failure is no warning here";
  EXPECT_EQ(boxes.boxes[0].text.rfind("Güncelleme başarısız: ", 0), 0u) << boxes.boxes[0].text;
  ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty(); }, 30s, "the worker's end", state));
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.boxes.size(), 1u) << "one result, one box";
}
