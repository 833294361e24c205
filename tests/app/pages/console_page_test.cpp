// The console page alone on the recording fake engine: it shows the
// engine's command log, hands the text over only on a change, and its clear
// button empties the in-memory log.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "app/pages/console_page.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/fake_engine_api.h"

namespace q72test {
namespace {

// Timestamp and duration are fixed, so two calls with the same arguments give equal records. The
// first test needs this: it formats a second record itself and compares the result with the page's
// text.
q72::CommandExecLog record(const std::string& action, int rc) {
  q72::CommandExecLog r;
  r.timestamp = 1700000000.0;
  r.action_name = action;
  r.command = "echo " + action;
  r.returncode = rc;
  r.stdout_text = action;
  r.duration_ms = 2.5;
  return r;
}

TEST(ConsolePageOnFake, ShowsTheCommandLogAndSetsTheTextOnlyWhenItChanged) {
  test_app();
  FakeEngineApi engine;
  // The log already holds a record when the page is built, so an empty text afterwards shows that
  // the constructor does not read it.
  engine.with_canned([](CannedEngine& c) { c.command_log = {record("Birinci", 0)}; });
  q72::ConsolePage page(engine);
  QPlainTextEdit* text = page.txt_console();
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->toPlainText().isEmpty()) << "filled by the refresh, not by the constructor";

  int sets = 0;
  // contentsChange also fires when a text is replaced by an equal one, so it reveals a needless
  // setPlainText that comparing the texts would miss.
  QObject::connect(text->document(), &QTextDocument::contentsChange, [&] { ++sets; });
  page.refresh();
  const std::string first = q72::console_text({record("Birinci", 0)});
  EXPECT_EQ(text->toPlainText().toStdString(), first);
  EXPECT_NE(first.find("[Birinci] [OK] (2.5 ms)\n  $ echo Birinci\n  STDOUT: Birinci"), std::string::npos) << first;
  // The count after the first fill is the baseline, rather than 1, so the test does not depend on
  // how many signals a single fill emits.
  const int after_first = sets;
  page.refresh();
  EXPECT_EQ(sets, after_first) << "the same log: the reader's scroll and selection stay";

  // The new record goes in at the front of the canned log, and the page must keep that order. Its
  // return code 3 is shown as ERR(3), where 0 was shown as OK.
  engine.with_canned([](CannedEngine& c) { c.command_log.insert(c.command_log.begin(), record("İkinci", 3)); });
  page.refresh();
  EXPECT_TRUE(text->toPlainText().startsWith(QString::fromUtf8("[")));
  EXPECT_TRUE(text->toPlainText().contains(QString::fromUtf8("[İkinci] [ERR(3)]")));
  EXPECT_LT(text->toPlainText().indexOf(QString::fromUtf8("İkinci")), text->toPlainText().indexOf("Birinci"))
      << "newest first, as the engine hands it";
  // Three refreshes leave no entry in the fake's list of calls, whereas the clear button in the
  // next test leaves one.
  EXPECT_TRUE(engine.calls().empty());
}

TEST(ConsolePageOnFake, ClearEmptiesTheEngineLogAndTheText) {
  test_app();
  FakeEngineApi engine;
  engine.with_canned([](CannedEngine& c) { c.command_log = {record("Birinci", 0)}; });
  q72::ConsolePage page(engine);
  page.refresh();
  ASSERT_FALSE(page.txt_console()->toPlainText().isEmpty());
  EXPECT_EQ(page.btn_clear()->text(), QString::fromUtf8("Günlüğü Temizle"));
  EXPECT_EQ(page.btn_clear()->objectName(), "SecondaryBtn");

  // The test does not refresh after the click, so the handler has to empty the text itself as well
  // as ask the engine to clear its log.
  page.btn_clear()->click();
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"clear_command_logs"});
  EXPECT_TRUE(page.txt_console()->toPlainText().isEmpty());
}

}  // namespace
}  // namespace q72test
