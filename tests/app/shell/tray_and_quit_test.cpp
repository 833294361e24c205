// The tray icon, its menu, the close policy and the ways out of the program,
// on a real service in the sandbox's fresh HOME.
#include <string>
#include <vector>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/shell/async_button_worker.h"
#include "app/shell/main_window.h"
#include "app/shell/tray.h"
#include "app/shell/tray_icon.h"
#include "engine/service/service.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/service_owners.h"

using q72::MainWindow;

namespace {

// Made on the first call and shared by the tests of this file, so settings changed in one test are
// still there in the next. A test that edits the configuration has to put it back.
q72::Q72AdBlockService& service() {
  static const auto s = q72test::make_window_service();
  return *s;
}

std::vector<std::string> titles_of_active_workers(const MainWindow& w) {
  std::vector<std::string> out;
  for (const QString& title : w.running_actions()) out.push_back(title.toStdString());
  return out;
}

// The ASSERT returns from this helper only. The calling test is marked as failed but carries on
// with its next line.
void wait_for_actions(MainWindow& w) {
  ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty(); })) << "an action never reported";
}

}  // namespace

TEST(Tray, MenuOffersTheActionsInOrderAndBindsEachPauseDuration) {
  MainWindow w(service());
  ASSERT_NE(w.tray(), nullptr);
  EXPECT_EQ(w.tray()->parent(), &w);
  EXPECT_EQ(w.tray()->icon()->parent(), w.tray());
  // The window owns the tray and the tray owns the icon, but the menu has no parent.
  // QSystemTrayIcon does not take ownership of its context menu either, so the object tree will
  // not delete it.
  ASSERT_EQ(w.tray()->icon()->contextMenu(), w.tray()->menu());
  EXPECT_EQ(w.tray()->menu()->parent(), nullptr);

  const QList<QAction*> items = w.tray()->menu()->actions();
  std::vector<std::string> texts;
  for (QAction* a : items) texts.push_back(a->isSeparator() ? "---" : a->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"● Torvelı Durdur / Başlat", "⏱ Torvelı Geçici Duraklat",
                                             "⚡ DNS Flush / Ağı Sıfırla", "---", "▸ Kontrol Panelini Aç",
                                             "✖ Torvelı Kapat ve Çık"}));
  EXPECT_EQ(items[0], w.tray()->toggle_action());
  for (QAction* a : items) {
    EXPECT_TRUE(a->isEnabled());
    EXPECT_FALSE(a->isCheckable());
  }

  QMenu* pause = items[1]->menu();
  ASSERT_NE(pause, nullptr);
  std::vector<std::string> pause_texts;
  for (QAction* a : pause->actions()) pause_texts.push_back(a->text().toStdString());
  EXPECT_EQ(pause_texts, (std::vector<std::string>{"⏸ 5 Dakika Duraklat", "⏸ 10 Dakika Duraklat",
                                                   "⏸ 15 Dakika Duraklat", "▶ Hemen Devam Et"}));

  // Each entry starts its own action with its own duration; the resume last,
  // so the service ends up unpaused.
  q72test::MessageBoxCatcher boxes;
  // All four are triggered without processing events in between, so they are all still listed
  // afterwards, in the order they were started.
  for (QAction* a : pause->actions()) a->trigger();
  EXPECT_EQ(titles_of_active_workers(w),
            (std::vector<std::string>{"Torvelı Duraklat (5 dk)", "Torvelı Duraklat (10 dk)",
                                      "Torvelı Duraklat (15 dk)", "Korumayı Sürdür"}));
  wait_for_actions(w);
  for (const auto& b : boxes.boxes) ADD_FAILURE() << "unexpected box " << b.title << ": " << b.text;
}

// Builds the tray directly, without a window whose refresh could call show_state() too, so the
// count of painted colours comes from the calls below alone.
TEST(Tray, EachColourIsPaintedOnceAndTheTrayIsSetOnlyOnChange) {
  // As right after it is built, before the window's first refresh.
  q72test::test_app();
  q72::Tray tray(QIcon(), nullptr);

  tray.show_state("#15803D", "Q72 Torvel — Aktif");
  ASSERT_EQ(tray.painted_colors(), 1u) << "the first call paints even the start colour";
  // Copies of an icon share its cache key and a newly painted one gets another. Equal keys
  // therefore mean the very same icon is in place, which a comparison of pixels could not show.
  const qint64 green = tray.icon()->icon().cacheKey();
  EXPECT_EQ(tray.icon()->toolTip(), QString::fromUtf8("Q72 Torvel — Aktif"));

  tray.show_state("#F59E0B", QString::fromUtf8("Q72 Torvel — Duraklatıldı (04:59)"));
  const qint64 amber = tray.icon()->icon().cacheKey();
  EXPECT_NE(amber, green);
  tray.show_state("#F59E0B", QString::fromUtf8("Q72 Torvel — Duraklatıldı (04:58)"));
  EXPECT_EQ(tray.icon()->icon().cacheKey(), amber) << "the countdown must not set the icon again";
  EXPECT_EQ(tray.icon()->toolTip(), QString::fromUtf8("Q72 Torvel — Duraklatıldı (04:58)"));
  EXPECT_EQ(tray.painted_colors(), 2u);

  // Going from green to amber and back must leave the count at 2 and bring back the first key.
  tray.show_state("#15803D", "Q72 Torvel — Aktif");
  EXPECT_EQ(tray.painted_colors(), 2u) << "a colour seen before is reused";
  EXPECT_EQ(tray.icon()->icon().cacheKey(), green);
  EXPECT_EQ(tray.shown_color(), "#15803D");
  EXPECT_EQ(tray.shown_tooltip(), QString::fromUtf8("Q72 Torvel — Aktif"));
}

// Samples single pixels of the 64 by 64 image. The base is plain red in one case, so that its
// middle cannot be mistaken for the white of the disc drawn when there is no base image.
TEST(Tray, IconIsTheBaseImageOrADiscWithTheStatusDot) {
  q72test::test_app();
  QPixmap red_square(64, 64);
  red_square.fill(QColor("#FF0000"));
  struct Case {
    QIcon base;
    const char* colour;
    QColor centre;  // what the middle of the base image shows
  } cases[] = {
      {QIcon(), "#15803D", QColor("#FFFFFF")},
      {QIcon(), "#EF4444", QColor("#FFFFFF")},
      {QIcon(red_square), "#F59E0B", QColor("#FF0000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    const QImage img = q72::create_colored_tray_icon(c.base, c.colour).pixmap(64, 64).toImage();
    // The positions below hold only at this size, so another size ends the test here.
    ASSERT_EQ(img.size(), QSize(64, 64));
    EXPECT_EQ(img.pixelColor(1, 1).alpha(), 0) << "outside the image stays transparent";
    // Close to the middle of the image, yet clear of the status dot and its ring in the lower
    // right.
    EXPECT_EQ(img.pixelColor(28, 28).rgb(), c.centre.rgb());
    EXPECT_EQ(img.pixelColor(50, 50).rgb(), QColor(c.colour).rgb()) << "the status dot";
    EXPECT_EQ(img.pixelColor(40, 50).rgb(), QColor("#FFFFFF").rgb()) << "the dot's white ring";
    if (c.base.isNull()) {
      EXPECT_EQ(img.pixelColor(6, 32).rgb(), QColor(c.colour).rgb()) << "the disc's ring";
    }
  }
}

TEST(Tray, OnlyAClickOrDoubleClickBringsTheWindowBack) {
  MainWindow w(service());
  const struct {
    QSystemTrayIcon::ActivationReason reason;
    bool shows;
  } cases[] = {{QSystemTrayIcon::Trigger, true},
               {QSystemTrayIcon::DoubleClick, true},
               {QSystemTrayIcon::Context, false},
               {QSystemTrayIcon::MiddleClick, false},
               {QSystemTrayIcon::Unknown, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each case starts from a hidden window that was last maximized. Whether it shows again then
    // depends on the reason alone, and the return to normal size has something to undo.
    w.showMaximized();
    w.hide();
    emit w.tray()->icon()->activated(c.reason);
    EXPECT_EQ(w.isVisible(), c.shows);
    if (c.shows) {
      EXPECT_FALSE(w.isMaximized()) << "comes back at its normal size";
    }
  }
}

// Only a visible tray together with a setting that is on or missing hides the window. Without a
// tray a hidden window could not be brought back by a click, so closing quits even when the
// setting is on.
TEST(CloseRequest, HidesToTheTrayOrQuitsBySettingAndTray) {
  const struct {
    const char* name;
    int minimize_to_tray;  // -1: key missing
    bool tray_visible;
    bool hides;
  } cases[] = {
      {"on, tray", 1, true, true},        {"missing, tray", -1, true, true},
      {"off, tray", 0, true, false},      {"on, no tray", 1, false, false},
      {"missing, no tray", -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = service();
    // Erasing the key differs from storing false: a missing key must behave as if it were on, so
    // -1 hides where 0 quits.
    owners(s).config().edit([&](q72::Json& data) {
      if (c.minimize_to_tray < 0) {
        data.erase("minimize_to_tray");
      } else {
        data["minimize_to_tray"] = c.minimize_to_tray == 1;
      }
    });
    int cleanups = 0;
    // The tray's visibility is supplied by the case, and the clean-up is only counted. The shared
    // service is thus not cleaned up by the cases that quit.
    MainWindow w(s, {.tray_visible = [&] { return c.tray_visible; }, .quit_cleanup = [&] { ++cleanups; }});
    w.show();
    // close() returns false when the close event is ignored, so a hide gives false although the
    // window is gone from the screen.
    const bool closed = w.close();
    EXPECT_EQ(closed, !c.hides) << "a hide ignores the close event";
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(cleanups, c.hides ? 0 : 1);
    EXPECT_EQ(w.tray()->icon()->isVisible(), c.hides) << "quitting hides the tray icon";
    // With no exec() running, the quit stays pending and would make every
    // later box of this binary return at once: taken back here.
    EXPECT_EQ(q72test::quit_pending(), !c.hides) << "a close that does not hide quits the program";
    if (!c.hides) q72test::take_back_quit();
  }
  // The last case left the key erased, and the service is shared with the tests that follow.
  owners(service()).config().edit([](q72::Json& data) { data["minimize_to_tray"] = true; });
}

TEST(Quit, TrayQuitWhileHiddenCleansUpOnceAndEndsTheLoop) {
  int cleanups = 0;
  bool tray_shown_during_cleanup = false;
  MainWindow* window = nullptr;
  // The clean-up needs the window, which is still being built when this is passed in. It goes
  // through a pointer that is set right after construction and before anything can ask to quit.
  // This one also runs the real clean-up on the shared service.
  MainWindow w(service(), {.tray_visible = {}, .quit_cleanup = [&] {
                 ++cleanups;
                 tray_shown_during_cleanup = window->tray()->icon()->isVisible();
                 service().cleanup();
               }});
  window = &w;
  ASSERT_FALSE(w.isVisible());
  QAction* quit = w.tray()->menu()->actions().last();
  // A zero timer fires once exec() is running, so the quit ends a live loop and does not stay
  // pending.
  QTimer::singleShot(0, quit, [quit] { quit->trigger(); });
  // The limit goes with the test: left running, it would end a later test's
  // event loop from outside exec() and leave every later box unseen.
  bool timed_out = false;
  QTimer limit;
  limit.setSingleShot(true);
  // The code 7 differs from the 0 of a normal quit, so a loop ended by the limit also fails the
  // check on exec().
  QObject::connect(&limit, &QTimer::timeout, [&] {
    timed_out = true;
    QCoreApplication::exit(7);
  });
  limit.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(timed_out) << "the tray's quit entry did not end the event loop";
  EXPECT_EQ(cleanups, 1);
  // The flag was taken inside the clean-up, when the icon must still be visible. The next check
  // looks after the loop has ended, when it must be gone.
  EXPECT_TRUE(tray_shown_during_cleanup) << "clean-up comes before the tray goes";
  EXPECT_FALSE(w.tray()->icon()->isVisible());
}
