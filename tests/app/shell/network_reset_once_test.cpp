// The network reset runs once at a time, whichever of its three entry
// points (the sidebar, the tray, the settings page) asks for it: on the
// recording fake, which holds the reset's call until the test lets it end.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QAction>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/settings/settings_page.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar.h"
#include "app/shell/tray.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/fake_engine_api.h"

namespace q72test {
namespace {

using q72::MainWindow;

const char* const RESET_CALL = "emergency_reset_network";
const char* const RESET_TITLE = "Acil DNS Flush ve Ağ Sıfırlama";
const char* const BUSY = "⏳ Sıfırlanıyor...";
const char* const SIDEBAR_IDLE = "Ağ Ayarlarını Sıfırla";
const char* const SETTINGS_IDLE = "DNS Önbelleğini ve Ağ Yönlendirmelerini Sıfırla";

// Holds every reset call until released; released for good when it goes,
// so the window never waits on a held worker.
class HeldReset {
 public:
  explicit HeldReset(FakeEngineApi& engine) {
    engine.on_call = [this](const std::string& call) {
      if (call != RESET_CALL) return;
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return released_; });
    };
  }
  ~HeldReset() { release(); }
  void release() {
    {
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

int reset_calls(const FakeEngineApi& engine) {
  int n = 0;
  for (const std::string& c : engine.calls()) n += c == RESET_CALL;
  return n;
}

TEST(NetworkReset, RunsOnceWhileItRunsWhicheverEntryAskedAndItsButtonShowsIt) {
  enum Entry { SIDEBAR, TRAY, SETTINGS };
  const struct {
    const char* name;
    Entry entry;
  } cases[] = {{"sidebar", SIDEBAR}, {"tray", TRAY}, {"settings page", SETTINGS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_app();
    FakeEngineApi engine;
    auto held = std::make_unique<HeldReset>(engine);
    MainWindow w(engine);
    w.findChild<QTimer*>("RefreshTimer")->stop();
    w.show();
    MessageBoxCatcher boxes;
    QPushButton& side = *w.sidebar()->btn_emergency();
    QPushButton& settings = *w.settings_page()->btn_em_set();
    QAction& tray = *w.tray()->reset_action();
    // As the user reaches each: a click, the menu entry.
    const std::function<void()> start[] = {[&] { side.click(); }, [&] { tray.trigger(); },
                                           [&] { settings.click(); }};

    start[c.entry]();
    ASSERT_EQ(w.running_actions().size(), 1u);
    EXPECT_EQ(w.running_actions()[0].toStdString(), RESET_TITLE);
    EXPECT_FALSE(side.isEnabled());
    EXPECT_FALSE(settings.isEnabled());
    EXPECT_FALSE(tray.isEnabled());
    EXPECT_EQ(side.text().toStdString(), c.entry == SIDEBAR ? BUSY : SIDEBAR_IDLE);
    EXPECT_EQ(settings.text().toStdString(), c.entry == SETTINGS ? BUSY : SETTINGS_IDLE);

    // Every way in again, the disabled controls' requests too.
    for (const auto& again : start) again();
    emit w.sidebar()->emergency_reset_requested();
    emit w.tray()->emergency_reset_requested();
    emit w.settings_page()->emergency_reset_requested();
    EXPECT_EQ(w.running_actions().size(), 1u) << "no second reset beside the first";

    held->release();
    ASSERT_TRUE(process_until([&] { return w.running_actions().empty() && !boxes.boxes.empty(); },
                              std::chrono::seconds(30), "the reset's end and its box"));
    QCoreApplication::processEvents();
    EXPECT_EQ(reset_calls(engine), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u) << "one box for the one reset";
    EXPECT_EQ(boxes.boxes[0].title, std::string("Tamamlandı — ") + RESET_TITLE);
    EXPECT_TRUE(side.isEnabled());
    EXPECT_TRUE(settings.isEnabled());
    EXPECT_TRUE(tray.isEnabled());
    EXPECT_EQ(side.text().toStdString(), SIDEBAR_IDLE);
    EXPECT_EQ(settings.text().toStdString(), SETTINGS_IDLE);

    // Ended, it can be asked for again.
    held = std::make_unique<HeldReset>(engine);
    start[c.entry]();
    EXPECT_EQ(w.running_actions().size(), 1u);
    held->release();
    ASSERT_TRUE(process_until([&] { return w.running_actions().empty() && boxes.boxes.size() == 2; }));
    EXPECT_EQ(reset_calls(engine), 2);
  }
}

}  // namespace
}  // namespace q72test
