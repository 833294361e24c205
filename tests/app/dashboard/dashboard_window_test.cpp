// The dashboard page inside a real window on a real service: its widget
// tree as built, and what its buttons start.
#include <string>
#include <vector>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/dashboard/shield_power_button.h"
#include "app/shell/async_button_worker.h"
#include "tests/app/dashboard/window_fixture.h"
#include "tests/support/service_owners.h"
#include "tests/support/table_reads.h"

using q72::DashboardPage;
using q72::MainWindow;
using q72::PageIndex;
using q72test::window_service;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// What expect_button checks on one button. The height is exact, since minimum and maximum must
// both equal it; min_width is only a lower bound, and 0 skips the width check.
struct Button {
  QPushButton* button;
  const char* text;
  const char* object_name;
  int height;
  int min_width;
};

void expect_button(const Button& b) {
  SCOPED_TRACE(b.text);
  // A null button ends this helper before the first use of the pointer. It ends the helper only:
  // the calling test goes on.
  ASSERT_NE(b.button, nullptr);
  EXPECT_EQ(b.button->text(), u(b.text));
  EXPECT_EQ(b.button->objectName(), b.object_name);
  EXPECT_EQ(b.button->minimumHeight(), b.height);
  EXPECT_EQ(b.button->maximumHeight(), b.height);
  if (b.min_width) {
    // The least width a layout gives it: a set minimum, else the button's own.
    const int least = b.button->minimumWidth() > 0 ? b.button->minimumWidth() : b.button->minimumSizeHint().width();
    // One-sided because the size hint depends on the font and style in use. With 82 asked for, a
    // set minimum of 82 passes, and so does a button without one whose text needs 90.
    EXPECT_GE(least, b.min_width);
  }
  EXPECT_EQ(b.button->cursor().shape(), Qt::PointingHandCursor);
}

::testing::AssertionResult wait_for_workers(MainWindow& w) {
  // An empty list means that each started action has ended and been taken off it. The sixty
  // seconds are only the ceiling, and a time-out is reported through the returned result, so
  // callers have to assert it.
  return q72test::process_until([&] { return w.running_actions().empty(); }, std::chrono::seconds(60),
                                "every action's result");
}

}  // namespace

// Walks the page from the outermost layout inwards and checks margins, spacing and item count at
// each level before the items themselves. qobject_cast gives null for an object of another type,
// so each cast is asserted before its result is used; a changed layout type then fails here
// instead of crashing the test.
TEST(DashboardPage, WidgetTreeAsBuilt) {
  auto& s = window_service();
  // The service is shared with other tests. The active texts and object names expected below hold
  // only from this starting state.
  q72test::reset_engine_state(s);
  MainWindow w(s);
  DashboardPage* page = w.dashboard_page();
  ASSERT_NE(page, nullptr);
  // PageIndex doubles as the position in the stack, so adding or moving a page has to keep the two
  // in step.
  EXPECT_EQ(w.findChild<QStackedWidget*>()->widget(PageIndex::Dashboard), page);

  auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->contentsMargins(), QMargins(24, 20, 24, 20));
  EXPECT_EQ(layout->spacing(), 14);
  // The counts are asserted because itemAt() returns null past the end, and the lines after it
  // dereference the item.
  ASSERT_EQ(layout->count(), 3);
  EXPECT_EQ(layout->itemAt(0)->widget(), page->hero_card());
  auto* stats_grid = qobject_cast<QGridLayout*>(layout->itemAt(1)->layout());
  ASSERT_NE(stats_grid, nullptr);
  auto* recent_card = qobject_cast<QFrame*>(layout->itemAt(2)->widget());
  ASSERT_NE(recent_card, nullptr);
  EXPECT_EQ(layout->stretch(0), 0);
  EXPECT_EQ(layout->stretch(1), 0);
  // Only the card with the recent queries stretches, so it takes the spare height of a taller
  // window while the hero card and the stat cards keep theirs.
  EXPECT_EQ(layout->stretch(2), 1);

  // ---- hero card
  EXPECT_EQ(page->hero_card()->objectName(), "HeroCardActive");
  auto* hero_layout = qobject_cast<QHBoxLayout*>(page->hero_card()->layout());
  ASSERT_NE(hero_layout, nullptr);
  EXPECT_EQ(hero_layout->contentsMargins(), QMargins(22, 18, 22, 18));
  EXPECT_EQ(hero_layout->spacing(), 22);
  ASSERT_EQ(hero_layout->count(), 2);
  EXPECT_EQ(hero_layout->itemAt(0)->widget(), page->power_btn());
  EXPECT_EQ(hero_layout->itemAt(0)->alignment(), Qt::AlignVCenter);
  EXPECT_EQ(hero_layout->stretch(0), 0);
  // The power button keeps its width, and the column beside it takes the rest of the card.
  EXPECT_EQ(hero_layout->stretch(1), 1);
  auto* info_col = qobject_cast<QVBoxLayout*>(hero_layout->itemAt(1)->layout());
  ASSERT_NE(info_col, nullptr);
  EXPECT_EQ(info_col->spacing(), 10);
  // From top to bottom: the status line, the description, the row of action buttons and the pause
  // panel.
  ASSERT_EQ(info_col->count(), 4);
  EXPECT_EQ(info_col->itemAt(0)->widget(), page->lbl_hero_status());
  EXPECT_EQ(info_col->itemAt(1)->widget(), page->lbl_hero_desc());
  auto* ctrl_grid = qobject_cast<QGridLayout*>(info_col->itemAt(2)->layout());
  ASSERT_NE(ctrl_grid, nullptr);
  auto* pause_frame = qobject_cast<QFrame*>(info_col->itemAt(3)->widget());
  ASSERT_NE(pause_frame, nullptr);

  EXPECT_EQ(page->power_btn()->size(), QSize(96, 96));
  EXPECT_EQ(page->lbl_hero_status()->text(), u("KORUMA AKTİF — DOĞRUDAN ÇEKİRDEK HIZINDA DNS VE WIREGUARD TORVELI"));
  EXPECT_EQ(page->lbl_hero_status()->styleSheet(), "font-size: 15px; font-weight: 700; color: #34D399;");
  EXPECT_TRUE(page->lbl_hero_status()->wordWrap());
  EXPECT_EQ(page->lbl_hero_desc()->styleSheet(), "font-size: 12px; color: #B3B3B3; font-weight: 700;");
  EXPECT_TRUE(page->lbl_hero_desc()->wordWrap());

  EXPECT_EQ(ctrl_grid->horizontalSpacing(), 12);
  EXPECT_EQ(ctrl_grid->verticalSpacing(), 10);
  // The rows stand in grid order, because the loop below uses one index for both the row here and
  // the column in the grid.
  const struct {
    QPushButton* button;
    const char* text;
    const char* object_name;
    const char* tooltip;
  } actions[] = {
      {page->btn_toggle_text(), "⏹ Torvelı Kapat", "SecondaryBtn", "DNS reklam ve izleyici torvelını açar veya kapatır."},
      {page->btn_wg_toggle(), "⚡ WireGuard: Kapalı", "SecondaryBtn",
       "Şifreli WireGuard VPN tünelini (Cloudflare WARP / Özel) açar veya kapatır. E-posta portları doğrudan geçer."},
      {page->btn_killswitch(), "• Kill Switch: Kapalı", "SecondaryBtn",
       "VPN bağlantısı kesildiğinde şifresiz DNS ve trafik sızıntısını önler."},
      {page->btn_self_test(), "✔ Hız ve Torvel Testi", "PrimaryBtn",
       "Reklam engelleme kurallarını ve şifreli DNS yanıt süresini test eder."},
  };
  for (int col = 0; col < 4; ++col) {
    const auto& a = actions[col];
    // The 0 leaves the width open: these four share the width of the card through equal column
    // stretch and an expanding policy, while the fixed vertical policy holds them at 38 pixels.
    expect_button({a.button, a.text, a.object_name, 38, 0});
    EXPECT_EQ(a.button->toolTip(), u(a.tooltip));
    EXPECT_EQ(a.button->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(a.button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // itemAtPosition() returns null for an empty cell, so this stops the test before the next line
    // uses the item.
    ASSERT_NE(ctrl_grid->itemAtPosition(0, col), nullptr);
    EXPECT_EQ(ctrl_grid->itemAtPosition(0, col)->widget(), a.button) << col;
    EXPECT_EQ(ctrl_grid->columnStretch(col), 1);
  }
  // The four actions fill a single row. One more placed beneath them would make this 2.
  EXPECT_EQ(ctrl_grid->rowCount(), 1);

  // ---- pause panel
  EXPECT_EQ(pause_frame->objectName(), "SubPanel");
  auto* btn_row2 = qobject_cast<QHBoxLayout*>(pause_frame->layout());
  ASSERT_NE(btn_row2, nullptr);
  EXPECT_EQ(btn_row2->contentsMargins(), QMargins(12, 7, 12, 7));
  EXPECT_EQ(btn_row2->spacing(), 10);
  ASSERT_EQ(btn_row2->count(), 6);
  auto* lbl_pause_title = qobject_cast<QLabel*>(btn_row2->itemAt(0)->widget());
  ASSERT_NE(lbl_pause_title, nullptr);
  // Its blanks look alike; only the one after "Duraklat" may break the line.
  EXPECT_EQ(lbl_pause_title->text(),
            u("⏱ Geçici Duraklat (Banka / Resmi Site Modu):").replace(' ', QChar(0x00A0)).replace(17, 1, ' '));
  EXPECT_EQ(lbl_pause_title->styleSheet(), "font-size: 12px; color: #FBBF24; font-weight: 700;");
  const char* preset_texts[] = {"⏸ 5 Dk", "⏸ 10 Dk", "⏸ 15 Dk"};
  ASSERT_EQ(page->pause_buttons().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The title is item 0 of the row, so preset i sits at 1 + i and the resume button follows at
    // 4.
    EXPECT_EQ(btn_row2->itemAt(1 + i)->widget(), page->pause_buttons()[i]);
    expect_button({page->pause_buttons()[i], preset_texts[i], "WarningBtn", 30, 82});
  }
  EXPECT_EQ(btn_row2->itemAt(4)->widget(), page->btn_resume_now());
  expect_button({page->btn_resume_now(), "▶ Hemen Devam Et", "PrimaryBtn", 30, 130});
  // isHidden() asks whether the button itself is hidden, which works in a window that was never
  // shown. isVisible() would be false here for every widget of the page.
  EXPECT_TRUE(page->btn_resume_now()->isHidden());
  // The spacer takes all the spare width, so the title and buttons stay together on the left
  // whether or not the resume button is shown.
  EXPECT_NE(btn_row2->itemAt(5)->spacerItem(), nullptr);
  EXPECT_EQ(btn_row2->stretch(5), 1);

  // ---- stat cards
  EXPECT_EQ(stats_grid->horizontalSpacing(), 14);
  EXPECT_EQ(stats_grid->verticalSpacing(), 14);
  // In column order, like the actions above. The accent is the colour of the value, the one part
  // of the card's styling that differs between the four.
  const struct {
    const char* title;
    QLabel* value;
    QLabel* sub;
    const char* accent;
  } cards[] = {
      {"ENGELLENEN REKLAM", page->lbl_stat_blocked(), page->lbl_sub_blocked(), "#F87171"},
      {"AKTİF DNS SÜRESİ", page->lbl_stat_latency(), page->lbl_sub_latency(), "#6CB4FF"},
      {"ANLIK AĞ TRAFİĞİ", page->lbl_stat_traffic(), page->lbl_sub_traffic(), "#34D399"},
      {"AKTİF FİLTRE KURALI", page->lbl_stat_rules(), page->lbl_sub_rules(), "#A78BFA"},
  };
  for (int col = 0; col < 4; ++col) {
    SCOPED_TRACE(cards[col].title);
    ASSERT_NE(stats_grid->itemAtPosition(0, col), nullptr);
    auto* card = qobject_cast<QFrame*>(stats_grid->itemAtPosition(0, col)->widget());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->objectName(), "Card");
    EXPECT_EQ(stats_grid->columnStretch(col), 1);
    auto* cl = qobject_cast<QVBoxLayout*>(card->layout());
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->contentsMargins(), QMargins(16, 12, 16, 12));
    EXPECT_EQ(cl->spacing(), 4);
    ASSERT_EQ(cl->count(), 3);
    auto* lbl_t = qobject_cast<QLabel*>(cl->itemAt(0)->widget());
    ASSERT_NE(lbl_t, nullptr);
    EXPECT_EQ(lbl_t->text(), u(cards[col].title));
    EXPECT_EQ(lbl_t->styleSheet(), "font-size: 11px; color: #B3B3B3; font-weight: 700; letter-spacing: 0.6px;");
    // The labels in the card have to be the very objects the page hands out, since other tests
    // read the shown values through those accessors.
    EXPECT_EQ(cl->itemAt(1)->widget(), cards[col].value);
    EXPECT_EQ(cards[col].value->styleSheet(),
              QString("font-size: 18px; font-weight: 700; color: %1;").arg(cards[col].accent));
    EXPECT_EQ(cl->itemAt(2)->widget(), cards[col].sub);
    EXPECT_EQ(cards[col].sub->styleSheet(), "font-size: 11px; color: #9A9A9A; font-weight: 700;");
  }

  // ---- recent queries
  EXPECT_EQ(recent_card->objectName(), "Card");
  auto* rl = qobject_cast<QVBoxLayout*>(recent_card->layout());
  ASSERT_NE(rl, nullptr);
  EXPECT_EQ(rl->contentsMargins(), QMargins(18, 14, 18, 14));
  EXPECT_EQ(rl->spacing(), 12);
  ASSERT_EQ(rl->count(), 2);
  auto* header_row = qobject_cast<QHBoxLayout*>(rl->itemAt(0)->layout());
  ASSERT_NE(header_row, nullptr);
  EXPECT_EQ(header_row->spacing(), 12);
  ASSERT_EQ(header_row->count(), 4);
  auto* lbl_rec = qobject_cast<QLabel*>(header_row->itemAt(0)->widget());
  ASSERT_NE(lbl_rec, nullptr);
  EXPECT_EQ(lbl_rec->text(), u("Canlı DNS ve Aktif Ağ Bağlantıları"));
  EXPECT_EQ(lbl_rec->styleSheet(), "font-size: 14px; font-weight: 700; color: #EAEAEA;");
  // The stretching spacer pushes the two buttons to the right edge of the header.
  EXPECT_NE(header_row->itemAt(1)->spacerItem(), nullptr);
  EXPECT_EQ(header_row->stretch(1), 1);
  EXPECT_EQ(header_row->itemAt(2)->widget(), page->btn_app_scan());
  EXPECT_EQ(header_row->itemAt(3)->widget(), page->btn_all_logs());
  expect_button({page->btn_app_scan(), "Uygulama Denetçisi", "SecondaryBtn", 34, 165});
  expect_button({page->btn_all_logs(), "Tüm Kayıtlar →", "SecondaryBtn", 34, 130});

  QTableView* t = page->recent_table();
  EXPECT_EQ(rl->itemAt(1)->widget(), t);
  EXPECT_EQ(t->model()->columnCount(), 5);
  const char* headers[] = {"Saat", "Durum", "Alan Adı / Hedef Sunucu", "Uygulama", "Protokol"};
  // Only the column with the host name stretches. The other four fit their contents, which leaves
  // the remaining width to the longest texts.
  const QHeaderView::ResizeMode modes[] = {QHeaderView::ResizeToContents, QHeaderView::ResizeToContents,
                                           QHeaderView::Stretch, QHeaderView::ResizeToContents,
                                           QHeaderView::ResizeToContents};
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(q72test::header_text(*t, c), headers[c]);
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(c), modes[c]) << c;
  }
  EXPECT_TRUE(t->alternatingRowColors());
  EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_TRUE(t->verticalHeader()->isHidden());
  EXPECT_EQ(t->verticalHeader()->defaultSectionSize(), 34);
  // With sorting off, the rows keep the order of the model, which puts the newest record first.
  EXPECT_FALSE(t->isSortingEnabled());

  // Every label shows its text as it is, never as markup.
  for (QLabel* l : page->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
}

TEST(DashboardPage, StartTextsStandUntilTheFirstRefresh) {
  // The page is built alone here, without a window, so the application object Qt needs has to be
  // set up first.
  q72test::test_app();
  // The page gets plain values and no engine. The description is shown unchanged, 1234567 appears
  // grouped as "1,234,567", and 1420 ends up in the MTU line.
  q72::DashboardStartValues start{"1.1.1.1 + 9.9.9.9 Şifreli DoH  •  E-Posta Korumalı  •  Tünel MTU: 1420", 0.0,
                                  1234567, 1420};
  DashboardPage page(start);
  // Some of these texts differ in form from those after a refresh: the rule count has no "Kural"
  // behind it yet, and the line below it speaks of "Arayüz MTU", where a refresh writes "WireGuard
  // Tünel MTU".
  const struct {
    QLabel* label;
    const char* text;
  } cases[] = {
      {page.lbl_hero_desc(), "1.1.1.1 + 9.9.9.9 Şifreli DoH  •  E-Posta Korumalı  •  Tünel MTU: 1420"},
      {page.lbl_stat_blocked(), "0"},
      {page.lbl_sub_blocked(), "Oran: %0 • Veri Tasarrufu"},
      {page.lbl_stat_latency(), "—"},
      {page.lbl_sub_latency(), "Cloudflare + Quad9 DNS"},
      // No-break spaces keep each rate whole when the value wraps.
      {page.lbl_stat_traffic(), "↓\u00a00.0\u00a0KB/s • ↑\u00a00.0\u00a0KB/s"},
      {page.lbl_sub_traffic(), "Oturum: 0.0 MB"},
      {page.lbl_stat_rules(), "1,234,567"},
      {page.lbl_sub_rules(), "Arayüz MTU: 1420 Byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.label->text(), u(c.text));
  EXPECT_EQ(q72test::rows(*page.recent_table()), 0);
  EXPECT_TRUE(page.btn_resume_now()->isHidden());
  // The presets are offered from the start; only the resume button waits for a pause.
  for (QPushButton* b : page.pause_buttons()) EXPECT_FALSE(b->isHidden());
}

TEST(DashboardPage, AMistypedProfileSettingCountsAsMissing) {
  auto& s = window_service();
  q72test::reset_engine_state(s);
  // Kept because the configuration belongs to the shared service and has to be put back at the
  // end.
  const auto before = owners(s).config().get("dns_profile");
  owners(s).config().set("dns_profile", 42);
  // Mistyped the other way, a text where a flag belongs. This one is not dropped: it adds "+18
  // Engelli" to the description.
  owners(s).config().set("adult_block", "evet");
  {
    // Built after the settings are changed, because the texts are checked without a refresh. The
    // inner block destroys the window before the settings are restored.
    MainWindow w(s);
    EXPECT_EQ(w.dashboard_page()->lbl_hero_desc()->text(),
              u("1.1.1.1 + 9.9.9.9 Şifreli DoH  •  E-Posta Korumalı  •  +18 Engelli  •  Tünel MTU: 1420"))
        << "a non-empty text counts as on, as it does for the filter itself";
    EXPECT_EQ(w.dashboard_page()->lbl_sub_latency()->text(), u("1.1.1.1 + 9.9.9.9 (Şifreli DoH)"));
  }
  owners(s).config().set("dns_profile", before);
  owners(s).config().set("adult_block", true);
}

TEST(DashboardPage, PauseButtonsPauseForTheirOwnMinutesAndResumeEndsThePause) {
  auto& s = window_service();
  q72test::reset_engine_state(s);
  MainWindow w(s);
  // Needed for more than the mouse clicks: a refresh of a hidden window updates only the tray, so
  // the resume button and the hero card would keep their old state below.
  w.show();
  q72test::MessageBoxCatcher boxes;
  DashboardPage* page = w.dashboard_page();

  // Index 1 is the ten-minute preset.
  QTest::mouseClick(page->pause_buttons()[1], Qt::LeftButton);
  ASSERT_EQ(w.running_actions().size(), 1u);
  EXPECT_EQ(w.running_actions()[0], u("Torvelı Duraklat (10 dk)"));
  ASSERT_TRUE(wait_for_workers(w));
  // Ten minutes are 600 seconds, less whatever passed while waiting for the worker. Five seconds
  // of slack cover that, and more than 600 would mean the wrong length.
  EXPECT_GE(s.pause_remaining_seconds(), 595);
  EXPECT_LE(s.pause_remaining_seconds(), 600);
  // The worker's end refreshed the window: the resume button is there now.
  EXPECT_FALSE(page->btn_resume_now()->isHidden());
  EXPECT_EQ(page->hero_card()->objectName(), "HeroCardPaused");

  QTest::mouseClick(page->btn_resume_now(), Qt::LeftButton);
  ASSERT_EQ(w.running_actions().size(), 1u);
  EXPECT_EQ(w.running_actions()[0], u("Korumayı Sürdür"));
  ASSERT_TRUE(wait_for_workers(w));
  // Resuming is a pause of 0 minutes, so nothing is left to count down and the value is exact,
  // unlike the ranges used for the presets.
  EXPECT_EQ(s.pause_remaining_seconds(), 0);
  EXPECT_TRUE(page->btn_resume_now()->isHidden());

  const int minutes[] = {5, 10, 15};
  // Index 1 was covered above. The five-minute preset comes last and without a resume in between,
  // so it has to replace a running pause of fifteen minutes: at most 300 seconds may remain, where
  // a kept pause would leave about 900.
  for (int i : {2, 0}) {
    QTest::mouseClick(page->pause_buttons()[i], Qt::LeftButton);
    ASSERT_TRUE(wait_for_workers(w));
    EXPECT_GE(s.pause_remaining_seconds(), minutes[i] * 60 - 5) << i;
    EXPECT_LE(s.pause_remaining_seconds(), minutes[i] * 60) << i;
  }
  // None of these actions should open a message box, so each one caught is reported with its own
  // text.
  for (const auto& b : boxes.boxes) ADD_FAILURE() << b.title << ": " << b.text;
  // Ends the five-minute pause that the last click left on the shared service.
  owners(s).protection().set_pause_until(0.0);
}

TEST(DashboardPage, PowerAndToggleButtonsEachSwitchProtectionOnceAndCardButtonsOpenPages) {
  auto& s = window_service();
  q72test::reset_engine_state(s);
  MainWindow w(s);
  w.show();
  q72test::MessageBoxCatcher boxes;
  DashboardPage* page = w.dashboard_page();

  // The cast gives both entries one type. The power button has a class of its own, and the type of
  // a braced list cannot be deduced from two different pointer types.
  for (QPushButton* b : {static_cast<QPushButton*>(page->power_btn()), page->btn_toggle_text()}) {
    // Each round starts from on, since the click of the round before switched protection off.
    owners(s).protection().set_running(true);
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_EQ(w.running_actions().size(), 1u) << "one toggle per click";
    EXPECT_EQ(w.running_actions()[0], u("Torvel Durumu Değiştirme"));
    ASSERT_TRUE(wait_for_workers(w));
    EXPECT_FALSE(owners(s).protection().is_running()) << "switched to the opposite of the state at the click";
    // No refresh is called here: the end of the action already redrew the window, and the label
    // now offers the opposite step.
    EXPECT_EQ(page->btn_toggle_text()->text(), u("▶ Torvelı Başlat"));
  }
  for (const auto& b : boxes.boxes) ADD_FAILURE() << b.title << ": " << b.text;

  page->btn_app_scan()->click();
  EXPECT_EQ(w.current_page(), PageIndex::Scanner);
  page->btn_all_logs()->click();
  EXPECT_EQ(w.current_page(), PageIndex::Logs);
  // Both rounds end with protection off, so it is switched on again for the tests that share this
  // service.
  owners(s).protection().set_running(true);
}
