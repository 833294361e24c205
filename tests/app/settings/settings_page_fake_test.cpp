// The settings page alone on the recording fake engine: its start values,
// what each control asks of the engine, and what it hands the window to run
// on a worker. No sandbox, no settings folder, no helper.
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/settings/settings_page.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/fake_engine_api.h"

namespace q72test {
namespace {

using q72::SettingsPage;
using Calls = std::vector<std::string>;

// What the page asked the window for, in order.
struct Requests {
  // One recorded request. The action is kept uncalled, so a test can first check what the click
  // itself did and then run the action by hand in the worker's place.
  struct Action {
    std::string title;
    q72::EngineAction action;
    bool popup = false;
  };
  std::vector<Action> actions;  // action_requested
  // Each entry pairs the request with the callback that the page wants called when the work is
  // over. Nothing here calls it, so a test decides when the work ends and with which outcome.
  std::vector<std::pair<Action, q72::WorkerDone>> workers;  // worker_requested
  int refreshes = 0;
  int rule_lists = 0;
  int resets = 0;
  int emergency_resets = 0;

  // The lambdas hold `this`, so a Requests has to stay at its address for as long as the page can
  // emit; the fixture keeps it behind a unique_ptr. Connections made without a context object run
  // directly inside the emit, so the counts are up to date as soon as a click returns.
  explicit Requests(SettingsPage& page) {
    QObject::connect(&page, &SettingsPage::action_requested,
                     [this](const QString& t, const q72::EngineAction& a, bool p) {
                       actions.push_back({t.toStdString(), a, p});
                     });
    QObject::connect(&page, &SettingsPage::worker_requested,
                     [this](const QString& t, const q72::EngineAction& a, const q72::WorkerDone& d) {
                       // The signal carries no popup flag; the false here just fills the field.
                       workers.push_back({{t.toStdString(), a, false}, d});
                     });
    QObject::connect(&page, &SettingsPage::refresh_requested, [this] { ++refreshes; });
    QObject::connect(&page, &SettingsPage::rule_lists_changed, [this] { ++rule_lists; });
    QObject::connect(&page, &SettingsPage::reset_stats_requested, [this] { ++resets; });
    QObject::connect(&page, &SettingsPage::emergency_reset_requested, [this] { ++emergency_resets; });
  }
};

class SettingsPageOnFake : public ::testing::Test {
 protected:
  // Qt needs an application object before the first widget. The page is therefore not a plain
  // member, which would be built before this body runs, but is made later by page().
  SettingsPageOnFake() { test_app(); }

  // Built on first use from the canned choices; the build's reads are forgotten.
  SettingsPage& page() {
    if (!page_) {
      page_ = std::make_unique<SettingsPage>(engine);
      requests_ = std::make_unique<Requests>(*page_);
      engine.clear_calls();
    }
    return *page_;
  }
  // The comma runs page() for its effect, which creates requests_ on first use, and then returns
  // the recorder. Without it a test that asks for the requests first would dereference a null
  // pointer.
  Requests& requests() { return page(), *requests_; }

  // Declared before page_, so it is destroyed after the page that was built on it.
  FakeEngineApi engine;

 private:
  std::unique_ptr<SettingsPage> page_;
  std::unique_ptr<Requests> requests_;
};

TEST_F(SettingsPageOnFake, StartValuesComeFromTheStoredChoicesAndBuildingAsksForNothing) {
  const struct {
    const char* name;
    q72::SettingsChoices choices;
    // Position in the MTU list, which runs 1420, 1360, 1280: a stored 1280 gives 2, and 1500,
    // which has no entry, falls back to 0.
    int mtu_index;
  } cases[] = {
      {"defaults", {q72::DEFAULT_PROFILE_KEY, 1420, true, true}, 0},
      {"other profile, 1280, options off", {"QUAD9_SECURITY", 1280, false, false}, 2},
      {"1360, adult on, tray off", {"CLOUDFLARE_SECURITY", 1360, true, false}, 1},
      {"an MTU no choice carries", {q72::DEFAULT_PROFILE_KEY, 1500, false, true}, 0},
      {"an unknown profile", {"NO_SUCH_PROFILE", 1420, false, true}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngineApi fake;
    // The choices must be in place before the page is constructed, since it reads them once, while
    // being built. That is also why this test uses its own engine and page for each case instead
    // of the fixture's.
    fake.with_canned([&](CannedEngine& canned) { canned.choices = c.choices; });
    SettingsPage p(fake);
    EXPECT_EQ(p.cmb_mtu()->currentIndex(), c.mtu_index);
    // findData returns -1 for a key that the list lacks. NO_SUCH_PROFILE therefore expects index
    // 0, while a known key expects its own position, wherever the list puts it.
    const int profile = p.cmb_dns()->findData(QString::fromStdString(c.choices.dns_profile));
    EXPECT_EQ(p.cmb_dns()->currentIndex(), profile >= 0 ? profile : 0) << "unknown: the first profile";
    EXPECT_EQ(p.chk_adult_block()->isChecked(), c.choices.adult_block);
    EXPECT_EQ(p.chk_tray()->isChecked(), c.choices.minimize_to_tray);
    // The fake records reads apart from calls: the one settings_choices read below is counted
    // there and leaves this list empty.
    EXPECT_TRUE(fake.calls().empty()) << "building the page saves nothing and starts nothing";
    EXPECT_EQ(fake.reads("settings_choices"), 1) << "read once";
  }
}

TEST_F(SettingsPageOnFake, AProfileChoiceIsStoredFirstAndItsApplyGoesToAWorker) {
  SettingsPage& p = page();
  const int quad9 = p.cmb_dns()->findData("QUAD9_SECURITY");
  ASSERT_GE(quad9, 0);
  // A combo box signals only when the index really changes, so this relies on the page starting on
  // another profile.
  p.cmb_dns()->setCurrentIndex(quad9);
  EXPECT_EQ(engine.calls(), Calls{"choose_dns_profile QUAD9_SECURITY"}) << "stored before any worker runs";
  ASSERT_EQ(requests().actions.size(), 1u);
  EXPECT_EQ(requests().actions[0].title, "DNS Profili Değişimi");
  EXPECT_FALSE(requests().actions[0].popup) << "a success shows no box";
  // Runs the action on the test's own thread, as the worker would. Only now may the second engine
  // call appear, which the next check looks for at the end of the list.
  EXPECT_TRUE(requests().actions[0].action().ok);
  EXPECT_EQ(engine.calls().back(), "apply_dns_and_mtu_settings stored") << "the worker applies the stored MTU";

  // A key the engine refuses starts nothing.
  engine.with_canned([](CannedEngine& c) { c.dns_profile_known = false; });
  // The list still stands on Quad9, so going back to the first entry is a real change and does
  // reach the page. The count stays at the one request made before.
  p.cmb_dns()->setCurrentIndex(0);
  EXPECT_EQ(requests().actions.size(), 1u);
}

TEST_F(SettingsPageOnFake, OnlyTheApplyButtonActsOnTheMtuChoice) {
  SettingsPage& p = page();
  // Index 2 is the 1280 entry. The choice has no effect yet, but the click below picks it up, as
  // the title and the engine call show.
  p.cmb_mtu()->setCurrentIndex(2);
  EXPECT_TRUE(engine.calls().empty());
  EXPECT_TRUE(requests().actions.empty());

  p.btn_apply_mtu()->click();
  ASSERT_EQ(requests().actions.size(), 1u);
  EXPECT_EQ(requests().actions[0].title, "MTU (1280) ve DNS Optimizasyonu");
  EXPECT_TRUE(requests().actions[0].popup) << "the apply reports its success";
  EXPECT_TRUE(engine.calls().empty()) << "nothing runs on the GUI thread";
  // Set after the click but before the action runs. The action must fetch its result from the
  // engine at that moment, or it could not return this failure.
  engine.with_canned([](CannedEngine& c) { c.results["apply_dns_and_mtu_settings"] = {false, "olmadı"}; });
  const q72::ActionResult r = requests().actions[0].action();
  // The number travels with the action, unlike after a profile change, where the engine is told to
  // use the stored MTU.
  EXPECT_EQ(engine.calls(), Calls{"apply_dns_and_mtu_settings 1280"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "olmadı") << "the engine's result goes to the window's box as it is";
}

TEST_F(SettingsPageOnFake, OptionsAreHandedOverTogetherAndOnlyAChangeRedrawsTheRules) {
  // Both passes share one page, because page() builds it just once. The box therefore flips back
  // on the second pass, and the counters keep growing, so the checks compare differences with the
  // values taken before the toggle.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    SettingsPage& p = page();
    engine.clear_calls();
    engine.with_canned([&](CannedEngine& c) { c.options_changed = changed; });
    const int rule_lists = requests().rule_lists;
    const int refreshes = requests().refreshes;
    p.chk_adult_block()->toggle();
    // Read back after the toggle, so the expected call follows the box's real state in either
    // pass. The tray option is sent along although it was not touched.
    const std::string adult = p.chk_adult_block()->isChecked() ? "true" : "false";
    EXPECT_EQ(engine.calls(), Calls{"set_options adult_block=" + adult + " minimize_to_tray=true"});
    EXPECT_EQ(requests().rule_lists - rule_lists, changed ? 1 : 0);
    EXPECT_EQ(requests().refreshes - refreshes, changed ? 1 : 0);
  }
  engine.clear_calls();
  page().chk_tray()->setChecked(false);
  EXPECT_EQ(engine.calls().size(), 1u);
  // Compares just the tail from " minimize" on, so this check does not depend on where the two
  // toggles above left the adult option.
  EXPECT_EQ(engine.calls()[0].substr(engine.calls()[0].find(" minimize")), " minimize_to_tray=false");
  EXPECT_TRUE(requests().actions.empty() && requests().workers.empty()) << "the options start no worker";
}

TEST_F(SettingsPageOnFake, ResetButtonsAskTheWindowAndTouchNoEngineThemselves) {
  SettingsPage& p = page();
  p.btn_reset()->click();
  p.btn_em_set()->click();
  EXPECT_EQ(requests().resets, 1);
  EXPECT_EQ(requests().emergency_resets, 1);
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(SettingsPageOnFake, ProfileLineDescribesTheStoredProfile) {
  SettingsPage& p = page();
  EXPECT_TRUE(p.lbl_wg_profile_status()->text().startsWith(QString::fromUtf8("⚠ Henüz aktif WireGuard sunucu profili yok.")));
  // Changing the canned profile does not touch the label. It keeps its old text until
  // refresh_wg_profile_label() asks the engine again.
  engine.with_canned([](CannedEngine& c) {
    c.profile_info.valid = "1";
    c.profile_info.kind = "Cloudflare WARP";
    c.profile_info.address = "172.16.0.2/32";
    c.profile_info.endpoint = "<b>engage</b>:2408";
  });
  p.refresh_wg_profile_label();
  EXPECT_EQ(p.lbl_wg_profile_status()->text(),
            QString::fromUtf8("✔ Aktif Profil: Cloudflare WARP  •  Tünel IP: 172.16.0.2/32  •  Uç Nokta: "
                              "<b>engage</b>:2408  (E-Posta ve SSH/cPanel portları doğrudan geçer)"));
  // With Qt's default automatic format, the <b> in the endpoint could be taken for rich text and
  // vanish from the line instead of being shown literally.
  EXPECT_EQ(p.lbl_wg_profile_status()->textFormat(), Qt::PlainText) << "a value from a file is never markup";
}

TEST_F(SettingsPageOnFake, WarpProvisioningIsBusyUntilItsWorkerEndsAndThenReports) {
  // The second pass clicks the same button again, which works only if the first pass's callback
  // has enabled it.
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    SettingsPage& p = page();
    engine.clear_calls();
    const size_t before = requests().workers.size();
    p.btn_warp_gen()->click();
    ASSERT_EQ(requests().workers.size(), before + 1);
    // References into the recorded vector. They hold as long as no further worker request is
    // added, since that could move the entries.
    auto& [request, done] = requests().workers.back();
    EXPECT_EQ(request.title, "Cloudflare WARP Profili");
    EXPECT_FALSE(p.btn_warp_gen()->isEnabled()) << "no second provisioning meanwhile";
    EXPECT_EQ(p.btn_warp_gen()->text(), QString::fromUtf8("⏳ WARP Profili Oluşturuluyor..."));
    EXPECT_TRUE(engine.calls().empty());
    // The action's own result is dropped. The outcome is made up in the done() call below, so
    // success and failure can both be played without changing the engine.
    request.action();
    EXPECT_EQ(engine.calls(), Calls{"provision_cloudflare_warp"});

    // Has to exist before done() is called, because that call is what raises the message box.
    MessageBoxCatcher boxes;
    const int refreshes = requests().refreshes;
    done(QString::fromUtf8("Cloudflare WARP Profili"), ok, ok ? "Profil hazır." : "Kayıt reddedildi.");
    EXPECT_TRUE(p.btn_warp_gen()->isEnabled());
    EXPECT_EQ(p.btn_warp_gen()->text(), QString::fromUtf8("⚡ Ücretsiz WARP VPN Profili Oluştur / Yenile"));
    EXPECT_EQ(requests().refreshes - refreshes, 1);
    EXPECT_GE(engine.reads("get_wireguard_profile_info"), 1) << "the profile line is read afresh";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, ok ? "Tamamlandı — Cloudflare WARP Profili" : "Uyarı — Cloudflare WARP Profili");
    EXPECT_EQ(boxes.boxes[0].kind, ok ? MessageBoxCatcher::Kind::information : MessageBoxCatcher::Kind::warning);
  }
}

TEST_F(SettingsPageOnFake, ImportHandsTheChosenFileToTheEngineAndReportsItsResult) {
  const struct {
    const char* name;
    const char* chosen;
    std::optional<q72::ActionResult> result;  // none: nothing is asked
    const char* box_title;
  } cases[] = {
      {"cancelled", "", std::nullopt, ""},
      {"usable", "/tmp/ev.conf", q72::ActionResult{true, "Profil yüklendi."}, "WireGuard Profili Yüklendi"},
      {"refused", "/tmp/bozuk.conf", q72::ActionResult{false, "Geçersiz dosya."}, "Geçersiz Profil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsPage& p = page();
    engine.clear_calls();
    if (c.result) engine.with_canned([&](CannedEngine& canned) { canned.results["import_wireguard_conf"] = *c.result; });
    // Stands in for the file dialog. An empty path means the user cancelled, and then neither an
    // engine call nor a box may follow.
    p.choose_profile_file = [&] { return QString::fromUtf8(c.chosen); };
    MessageBoxCatcher boxes;
    p.btn_wg_import()->click();
    if (!c.result) {
      EXPECT_TRUE(engine.calls().empty());
      EXPECT_TRUE(boxes.boxes.empty());
      continue;
    }
    // The path goes to the engine unchanged, and the page does not check it first: neither /tmp
    // file is created by this test.
    EXPECT_EQ(engine.calls(), Calls{std::string("import_wireguard_conf ") + c.chosen});
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, c.box_title);
    EXPECT_EQ(boxes.boxes[0].text, c.result->message);
  }
}

}  // namespace
}  // namespace q72test
