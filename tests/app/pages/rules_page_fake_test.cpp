// The rules page alone on the recording fake engine: what each add and
// remove asks of the engine, what it refuses before asking, and how it
// draws the lists the engine hands it. No sandbox, no settings folder.
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/pages/rules_page.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/fake_engine_api.h"

namespace q72test {
namespace {

using q72::RulesPage;
using Calls = std::vector<std::string>;

// Cans the engine's answers, works the page through its own inputs and lists, and compares the
// recorded calls word for word. page() builds the page on first use, so a test can set the lists
// before the first drawing, and a button is reached from the input or list that shares its card.
// items() reads a list in display order, which shows whether the page sorted it.
std::vector<std::string> items(const QListWidget& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
  return out;
}

// The one button of the card around `widget` with this text.
QPushButton* card_button(QWidget* widget, const char* text) {
  // The search starts at the parent of the widget, because several cards have a button that reads
  // "Ekle" and a search over the whole page could press the wrong one.
  for (QPushButton* b : widget->parentWidget()->findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8(text)) return b;
  }
  ADD_FAILURE() << "no button reads " << text;
  return nullptr;
}

class RulesPageOnFake : public ::testing::Test {
 protected:
  RulesPageOnFake() { test_app(); }

  RulesPage& page() {
    if (!page_) {
      page_ = std::make_unique<RulesPage>(engine);
      // Drops whatever building the page asked of the engine, so a test starts with an empty
      // record.
      engine.clear_calls();
    }
    return *page_;
  }

  // Declared before page_, so it outlives the page that is built on it.
  FakeEngineApi engine;

 private:
  std::unique_ptr<RulesPage> page_;
};

TEST_F(RulesPageOnFake, ListsAreDrawnFromTheEngineAllowAndBlockInCodePointOrderSplitAsStored) {
  engine.with_canned([](CannedEngine& c) {
    // 'Z' is U+005A, 'b' U+0062 and 'z' U+007A, so the expected order is Zeta, beta, zeta. An
    // order that ignores case would put beta first.
    c.lists.allow = {"zeta.example", "Zeta.example", "beta.example"};
    c.lists.block = {"b.example", "a.example"};
    c.lists.split_tunnel = {"203.0.113.0/24", "10.0.0.0/8"};
    c.status.rules_count = 1234567;
  });
  RulesPage& p = page();
  EXPECT_EQ(items(*p.list_white()), (std::vector<std::string>{"Zeta.example", "beta.example", "zeta.example"}));
  EXPECT_EQ(items(*p.list_black()), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(items(*p.list_split()), (std::vector<std::string>{"203.0.113.0/24", "10.0.0.0/8"}));
  EXPECT_EQ(p.lbl_rules_summary()->text(),
            QString::fromUtf8("★ AdGuard DNS + Quorbenfeld Veritabanı: 1,234,567 Aktif Kural"));

  // A redraw reads the lists and the count afresh.
  engine.with_canned([](CannedEngine& c) {
    c.lists = {};
    c.status.rules_count = 5;
  });
  // Changing the canned answers doesn't touch the page, so the new lists and count show only after
  // this call.
  p.reload_rule_lists();
  EXPECT_EQ(p.list_white()->count(), 0);
  EXPECT_EQ(p.list_split()->count(), 0);
  EXPECT_TRUE(p.lbl_rules_summary()->text().contains(": 5 Aktif Kural"));
  EXPECT_TRUE(engine.calls().empty()) << "drawing changes nothing";
}

TEST_F(RulesPageOnFake, AnAddIsCheckedThenAskedForAndAFilterListChangeIsAnnounced) {
  enum Input { White, Black, Split };
  // One row for each typed text. An empty call and an empty box title together mean that the page
  // does nothing at all, as for blanks in the allow field; the empty split field is answered with
  // a box instead.
  const struct Case {
    const char* name;
    Input input;
    const char* typed;
    const char* call;       // "" when the engine is not asked
    const char* box_title;  // "" when no box
    bool engine_changed = true;
  } cases[] = {
      // Lower-cased by the Unicode rules: a Turkish locale's "I" would become "ı".
      {"allow, trimmed and lower-cased", White, "  WWW.Ilbank.Example ", "add_to_list allow www.ilbank.example", ""},
      {"block", Black, "Ads.Example.COM", "add_to_list block ads.example.com", ""},
      {"block, Turkish letters as DNS carries them", Black, "Büyük.Example", "add_to_list block xn--byk-hoab.example",
       ""},
      {"allow, two words", White, "iki kelime.example", "", "Beyaz Liste"},
      {"block, a web address", Black, "https://example.net/path", "", "Kara Liste"},
      {"allow, nothing typed", White, "   ", "", ""},
      {"allow, already listed", White, "listed.example", "add_to_list allow listed.example", "", false},
      {"split, brackets and blanks go", Split, " [2001:db8::7] ", "add_to_list split_tunnel 2001:db8::7", ""},
      {"split, a CIDR", Split, "192.168.5.0/24", "add_to_list split_tunnel 192.168.5.0/24", ""},
      {"split, out of range", Split, "300.1.1.1", "", "Split Tunnel"},
      {"split, a command", Split, "1.2.3.4; reboot", "", "Split Tunnel"},
      {"split, nothing typed", Split, "", "", "Split Tunnel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RulesPage& p = page();
    // One page serves all cases, so the calls and read counts of the case before have to go first.
    engine.clear_calls();
    // Set anew for each case, since the canned answer stays: the false of "already listed" would
    // otherwise carry over to the split cases after it.
    engine.with_canned([&](CannedEngine& canned) { canned.list_changed = c.engine_changed; });
    QLineEdit* input = c.input == White ? p.txt_white_domain() : c.input == Black ? p.txt_black_domain()
                                                                                  : p.txt_split_ip();
    QSignalSpy announced(&p, &RulesPage::filter_lists_changed);
    MessageBoxCatcher boxes;
    input->setText(QString::fromUtf8(c.typed));
    card_button(input, "Ekle")->click();

    const bool asked = *c.call != '\0';
    EXPECT_EQ(engine.calls(), asked ? Calls{c.call} : Calls{});
    ASSERT_EQ(boxes.boxes.size(), *c.box_title ? 1u : 0u);
    if (*c.box_title) {
      EXPECT_EQ(boxes.boxes[0].title, c.box_title);
      EXPECT_EQ(boxes.boxes[0].kind, MessageBoxCatcher::Kind::warning);
    }
    // Being asked isn't enough: for "already listed" the call is made, but the engine reports no
    // change, so the text stays and nothing is redrawn or announced.
    const bool changed = asked && c.engine_changed;
    // An empty field is also right when nothing was typed. The three blanks don't count as that:
    // they are left standing in the field.
    EXPECT_EQ(input->text().isEmpty(), changed || *c.typed == '\0')
        << "the typed text stays unless the list took it";
    EXPECT_EQ(announced.count(), changed && c.input != Split ? 1 : 0) << "the split list is no filter list";
    EXPECT_EQ(engine.reads("user_lists"), changed ? 1 : 0) << "redrawn after a change only";
  }
}

TEST_F(RulesPageOnFake, RefusalsSayWhatIsWrongWithTheEntry) {
  RulesPage& p = page();
  MessageBoxCatcher boxes;
  p.txt_white_domain()->setText("https://example.net/path");
  card_button(p.txt_white_domain(), "Ekle")->click();
  // No part of an IPv4 address can be above 255, so 300 is refused although the form is right.
  p.txt_split_ip()->setText("300.1.1.1");
  card_button(p.txt_split_ip(), "Ekle")->click();
  p.txt_split_ip()->setText("");
  card_button(p.txt_split_ip(), "Ekle")->click();
  // The boxes come in the order of the clicks: web address, bad address, empty field.
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[0].text,
            "'https://example.net/path' bir web adresi, alan adı değil. Listeye yalnızca sunucunun adı girilir "
            "(ör. example.net).");
  EXPECT_EQ(boxes.boxes[1].text,
            "'300.1.1.1' geçerli bir IP adresi veya CIDR alt ağı değil (ör. 192.168.1.0/24). Liste değiştirilmedi.");
  EXPECT_EQ(boxes.boxes[2].text, "Lütfen bir IP adresi veya alt ağ girin (ör. 192.168.1.0/24).");
}

TEST_F(RulesPageOnFake, RemoveAsksForTheSelectedEntryAndNothingWithoutASelection) {
  engine.with_canned([](CannedEngine& c) {
    // The two entries differ only in the case of one letter, so a removal that ignored case could
    // ask for the wrong one.
    c.lists.allow = {"Zeta.example", "zeta.example"};
    c.lists.block = {"ads.example"};
    c.lists.split_tunnel = {"10.0.0.0/8"};
  });
  RulesPage& p = page();
  // The list pointers stay good because the fixture keeps the page until the test ends. The last
  // number is the count of announcements, 0 for the split list.
  const struct {
    QListWidget* list;
    const char* button;
    const char* entry;
    const char* call;
    int announced;
  } cases[] = {
      {p.list_white(), "Seçili Alan Adını Kaldır", "Zeta.example", "remove_from_list allow Zeta.example", 1},
      {p.list_black(), "Seçili Kuralı Kaldır", "ads.example", "remove_from_list block ads.example", 1},
      {p.list_split(), "Seçili IP İstisnasını Kaldır", "10.0.0.0/8", "remove_from_list split_tunnel 10.0.0.0/8", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    QSignalSpy announced(&p, &RulesPage::filter_lists_changed);
    engine.clear_calls();
    // Clears the choice, so the first click of each case runs with no current item.
    c.list->setCurrentItem(nullptr);
    card_button(c.list, c.button)->click();
    EXPECT_TRUE(engine.calls().empty()) << "nothing selected, nothing asked";

    // value(0) gives null when the text isn't found. Then nothing is selected, no call is made and
    // the check below fails instead of the test crashing.
    c.list->setCurrentItem(c.list->findItems(QString::fromUtf8(c.entry), Qt::MatchExactly).value(0));
    card_button(c.list, c.button)->click();
    EXPECT_EQ(engine.calls(), Calls{c.call}) << "exact text: the lower-case twin stays";
    EXPECT_EQ(announced.count(), c.announced);
  }
}

// The click must end in one signal and no engine call, so whoever listens to the signal starts the
// update.
TEST_F(RulesPageOnFake, TheUpdateButtonOnlyAsksTheWindow) {
  RulesPage& p = page();
  QSignalSpy asked(&p, &RulesPage::online_update_requested);
  p.btn_update_online()->click();
  EXPECT_EQ(asked.count(), 1);
  EXPECT_TRUE(engine.calls().empty()) << "the download runs on the window's worker";
}

}  // namespace
}  // namespace q72test
