// The dashboard's quick self-test: its summary text, and the button and box
// around a real run of the service's test.
#include <string>

#include <QPushButton>

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_page.h"
#include "app/shell/async_button_worker.h"
#include "app/shell/main_window.h"
#include "app/shell/self_test_message.h"
#include "engine/dns/latency_probe.h"
#include "engine/service/service.h"
#include "engine/sysnet/command_runner.h"
#include "tests/app/shell/test_app.h"

using q72::MainWindow;

// Feeds hand-made reports to the formatter. The first number is the names tested and the second
// those blocked, so {10, 3, 23.4} gives "3 / 10" and "23.4 ms". A latency of zero or below prints
// a dash, and 5.0 keeps its decimal. The details follow a blank line unchanged, and that blank
// line stays even when they are empty.
TEST(QuickSelfTest, SummaryNamesBlockedOfTestedTheLatencyAndEachBlockedName) {
  const struct {
    q72::SelfTestReport report;
    const char* text;
  } cases[] = {
      {{10, 3, 23.4, "[ENGELLENDİ] a -> r\n[ENGELLENDİ] b -> r\n[ENGELLENDİ] c -> r"},
       "Engellenen Reklam/Zararlı Sunucusu: 3 / 10\nDNS Sorgu Süresi: 23.4 ms\n\n"
       "[ENGELLENDİ] a -> r\n[ENGELLENDİ] b -> r\n[ENGELLENDİ] c -> r"},
      {{10, 0, 5.0, ""}, "Engellenen Reklam/Zararlı Sunucusu: 0 / 10\nDNS Sorgu Süresi: 5.0 ms\n\n"},
      {{10, 10, 0.0, "x"}, "Engellenen Reklam/Zararlı Sunucusu: 10 / 10\nDNS Sorgu Süresi: —\n\nx"},
      {{10, 1, -2.0, "y"}, "Engellenen Reklam/Zararlı Sunucusu: 1 / 10\nDNS Sorgu Süresi: —\n\ny"},
  };
  for (const auto& c : cases) EXPECT_EQ(q72::format_self_test_message(c.report), c.text);
}

TEST(QuickSelfTest, ButtonIsBusyWhileTheTestRunsAndTheSummaryShowsInAnInformationBox) {
  // This test has a service of its own, declared before the window so that it outlives it.
  const auto service = q72test::make_window_service();
  MainWindow w(*service);
  QPushButton* button = w.dashboard_page()->btn_self_test();
  q72test::MessageBoxCatcher boxes;

  button->click();
  // Checked before the wait below starts handling events, while the button must still show the
  // running test.
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), QString::fromUtf8("⏳ Test Ediliyor..."));
  ASSERT_EQ(w.running_actions().size(), 1u);
  EXPECT_EQ(w.running_actions()[0], QString::fromUtf8("Hız ve Torvel Testi"));

  // The self-test's own limits: two connection timings and its summary's command.
  const auto limit = 2 * q72::LATENCY_PROBE_TIMEOUT + std::chrono::seconds(q72::DEFAULT_COMMAND_TIMEOUT_S) +
                     std::chrono::seconds(30);
  // The limit is a ceiling, not a delay: the condition is met as soon as the first box is caught.
  ASSERT_TRUE(q72test::process_until([&] { return !boxes.boxes.empty(); }, limit, "the self-test's summary box",
                                     [&] {
                                       return q72test::button_state(*button) + ", " +
                                              std::to_string(w.running_actions().size()) + " worker(s) listed";
                                     }));
  // No further wait here: by the time the box appears, the worker must be off the list and the
  // button restored.
  EXPECT_TRUE(w.running_actions().empty());
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), QString::fromUtf8("✔ Hız ve Torvel Testi"));
  EXPECT_EQ(boxes.boxes[0].title, "Hız ve Torvel Testi");
  EXPECT_EQ(boxes.boxes[0].kind, q72test::MessageBoxCatcher::Kind::information);
  EXPECT_EQ(boxes.boxes[0].text.rfind("Engellenen Reklam/Zararlı Sunucusu: ", 0), 0u) << boxes.boxes[0].text;
  // The blocked count and the latency depend on the run, so only the fixed parts around them are
  // compared, including the total of 10.
  EXPECT_NE(boxes.boxes[0].text.find(" / 10\nDNS Sorgu Süresi: "), std::string::npos) << boxes.boxes[0].text;
}
