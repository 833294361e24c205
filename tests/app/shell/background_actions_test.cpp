// Protection actions on worker threads: what a worker reports, how the window
// turns a result into boxes, and the handlers against the real service.
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_page.h"
#include "app/shell/async_button_worker.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar.h"
#include "engine/service/service.h"
#include "tests/app/shell/test_app.h"

using namespace std::chrono_literals;
using q72::ActionResult;
using q72::AsyncButtonWorker;
using q72::MainWindow;

namespace {

// Built on the first call and shared by the tests that follow in this process, so state one test
// leaves in it, such as a pause, is still there for the next. The windows hold it by reference; as
// a static it outlives them.
q72::Q72AdBlockService& service() {
  static const auto s = q72test::make_window_service();
  return *s;
}

using Box = q72test::MessageBoxCatcher::Box;
using Kind = q72test::MessageBoxCatcher::Kind;

struct Reported {
  std::string title;
  bool ok = false;
  std::string message;
};

}  // namespace

// Each case wraps its callable to record the thread it ran on, then compares the single report
// with the expected title, flag and text. A thrown value must come back as a failed result rather
// than escape the thread, even when it is a plain int with no message to show.
TEST(AsyncButtonWorker, RunsOffTheGuiThreadAndReportsOnceEvenWhenTheCallThrows) {
  q72test::test_app();
  struct Case {
    const char* name;
    std::function<ActionResult()> fn;
    bool ok;
    std::string message_prefix;
    std::string message_part;  // somewhere after the prefix
  } cases[] = {
      {"ok", [] { return ActionResult{true, "Açıldı."}; }, true, "Açıldı.", ""},
      {"failure", [] { return ActionResult{false, "Komut başarısız."}; }, false, "Komut başarısız.", ""},
      {"throws", []() -> ActionResult { throw std::runtime_error("bağlantı koptu"); }, false,
       "Hata (bağlantı koptu):\n", "std::runtime_error"},
      {"empty message", []() -> ActionResult { throw std::runtime_error(""); }, false, "Hata ():\n",
       "std::runtime_error"},
      {"not a std exception", []() -> ActionResult { throw 42; }, false, "Hata ():\n", "int"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as true so that a callable that never ran fails the check below instead of passing
    // it.
    std::atomic<bool> on_gui_thread{true};
    auto fn = [&, inner = c.fn] {
      on_gui_thread = QThread::currentThread() == qApp->thread();
      return inner();
    };
    AsyncButtonWorker worker(QString::fromUtf8("Deneme İşlemi"), fn);
    int reports = 0;
    Reported got;
    QObject receiver;
    // The receiver lives in the test's thread, so a report emitted by the worker thread is queued
    // and the lambda runs here while events are pumped. That is why the counter and the copy need
    // no lock.
    QObject::connect(&worker, &AsyncButtonWorker::finished_signal, &receiver,
                     [&](const QString& title, bool ok, const QString& message) {
                       ++reports;
                       got = {title.toStdString(), ok, message.toStdString()};
                     });
    worker.start();
    // The report can arrive before the thread has ended, so both are awaited before the worker
    // goes out of scope.
    ASSERT_TRUE(q72test::process_until([&] { return reports > 0 && worker.isFinished(); }));
    // One more pass delivers a second report that may still be queued; without it the count of one
    // could pass too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(on_gui_thread);
    EXPECT_EQ(got.title, "Deneme İşlemi");
    EXPECT_EQ(got.ok, c.ok);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(got.message.rfind(c.message_prefix, 0), 0u) << got.message;
    // The search begins after the prefix: for "throws" the type name has to follow "Hata (bağlantı
    // koptu):\n". An empty part matches at once, so those cases check the prefix alone.
    EXPECT_NE(got.message.find(c.message_part, c.message_prefix.size()), std::string::npos) << got.message;
  }
}

TEST(AsyncButtonWorker, IsNotDestroyedWhileItsThreadRuns) {
  q72test::test_app();
  std::atomic<bool> finished{false};
  // On the heap so that it can be deleted in mid-run; the 200 ms sleep keeps the callable busy
  // when the delete comes. The flag is set after the sleep, so it reads true only if the
  // destructor waited for the callable to get that far.
  auto* worker = new AsyncButtonWorker("Yavaş", [&] {
    std::this_thread::sleep_for(200ms);
    finished = true;
    return ActionResult{true, ""};
  });
  worker->start();
  delete worker;  // would abort the process if it did not wait
  EXPECT_TRUE(finished);
}

TEST(BackgroundActions, ResultBecomesARefreshAndTheRightBox) {
  MainWindow w(service());
  struct Case {
    const char* name;
    std::function<ActionResult()> fn;
    bool popup_on_success;
    // Empty means that no box may appear.
    std::optional<Box> box;
  } cases[] = {
      {"quiet success", [] { return ActionResult{true, "Tamam."}; }, false, std::nullopt},
      {"shown success", [] { return ActionResult{true, "Tünel açıldı."}; }, true,
       Box{"Tamamlandı — Deneme", "Tünel açıldı.", Kind::information}},
      {"failure", [] { return ActionResult{false, "Olmadı."}; }, false,
       Box{"Uyarı — Deneme", "Olmadı.", Kind::warning}},
      {"failure despite popup", [] { return ActionResult{false, "Olmadı."}; }, true,
       Box{"Uyarı — Deneme", "Olmadı.", Kind::warning}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new catcher for each case, so the counts below cover that case alone.
    q72test::MessageBoxCatcher boxes;
    w.run_async_button("Deneme", c.fn, c.popup_on_success);
    ASSERT_EQ(w.running_actions().size(), 1u) << "listed from before its start";
    ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty(); }));
    // Handles what is still queued once the list is empty, so an unwanted or second box is caught
    // before the count is checked.
    QCoreApplication::processEvents();
    if (!c.box) {
      EXPECT_TRUE(boxes.boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, c.box->title);
    EXPECT_EQ(boxes.boxes[0].text, c.box->text);
    EXPECT_EQ(boxes.boxes[0].kind, c.box->kind);
  }

  // A failure thrown by the call still reaches the user.
  q72test::MessageBoxCatcher boxes;
  // Waits for the box itself, since the popup argument is left at its default and a failure has to
  // show regardless of it.
  w.run_async_button("Deneme", []() -> ActionResult { throw std::runtime_error("patladı"); });
  ASSERT_TRUE(q72test::process_until([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].title, "Uyarı — Deneme");
  EXPECT_EQ(boxes.boxes[0].kind, Kind::warning);
  EXPECT_EQ(boxes.boxes[0].text.rfind("Hata (patladı):\n", 0), 0u) << boxes.boxes[0].text;
}

TEST(BackgroundActions, HandlersCaptureTheirTargetAndCallTheService) {
  auto& s = service();
  MainWindow w(s);
  q72test::MessageBoxCatcher boxes;

  // The worker is listed before the emit returns, so its title can be read without pumping events.
  // The title carries the requested minutes.
  emit w.dashboard_page()->pause_requested(10);
  ASSERT_EQ(w.running_actions().size(), 1u);
  EXPECT_EQ(w.running_actions()[0], QString::fromUtf8("Torvelı Duraklat (10 dk)"));
  ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty(); }));
  EXPECT_TRUE(s.is_paused());
  // Ten minutes are 600 seconds; asking for more than 540 leaves a slow run a minute of slack.
  EXPECT_GT(s.pause_remaining_seconds(), 9 * 60);

  // Zero minutes asks for a resume. It also leaves the shared service unpaused.
  emit w.dashboard_page()->pause_requested(0);
  ASSERT_EQ(w.running_actions().size(), 1u);
  EXPECT_EQ(w.running_actions()[0], QString::fromUtf8("Korumayı Sürdür"));
  ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty(); }));
  EXPECT_FALSE(s.is_paused());
  QCoreApplication::processEvents();
  EXPECT_TRUE(boxes.boxes.empty()) << "a pause or resume that worked shows no box";

  // The reset reports in a box whichever way it went.
  emit w.sidebar()->emergency_reset_requested();
  ASSERT_EQ(w.running_actions().size(), 1u);
  EXPECT_EQ(w.running_actions()[0], QString::fromUtf8("Acil DNS Flush ve Ağ Sıfırlama"));
  ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty(); }, 60s));
  // A separate wait, because the list can be empty before the box has been caught.
  ASSERT_TRUE(q72test::process_until([&] { return !boxes.boxes.empty(); }));
  // The reset reports success unless its call throws.
  EXPECT_EQ(boxes.boxes[0].title, "Tamamlandı — Acil DNS Flush ve Ağ Sıfırlama") << boxes.boxes[0].text;
  EXPECT_EQ(boxes.boxes[0].kind, Kind::information);

  // Two quick clicks run one reset, which opens one box.
  w.sidebar()->btn_emergency()->click();
  w.sidebar()->btn_emergency()->click();
  // Emitted directly, this bypasses the button, so a disabled button alone would not stop it. No
  // events are processed since the first click, so that reset is still listed and the count must
  // stay at one.
  emit w.sidebar()->emergency_reset_requested();
  ASSERT_EQ(w.running_actions().size(), 1u);
  // The catcher still holds the earlier reset's box, so this one brings the total to two; a reset
  // run twice would make it three.
  ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty() && boxes.boxes.size() >= 2; }, 60s,
                                     "the reset's box", [&] {
                                       return std::to_string(w.running_actions().size()) + " worker(s) listed";
                                     }));
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.boxes.size(), 2u) << "one box for the one reset";
  // The button has to be usable again once the reset has ended.
  EXPECT_TRUE(w.sidebar()->btn_emergency()->isEnabled());
}
