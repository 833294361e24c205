// What the DNS profile, MTU, option and reset controls do, against a real
// service whose external programs are the recording stand-ins.
#include <cstdlib>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/shell/async_button_worker.h"
#include "engine/service/service.h"
#include "tests/app/settings/settings_fixture.h"
#include "tests/support/service_owners.h"

using namespace std::chrono_literals;

namespace q72test {
namespace {

using q72::Json;
using Kind = MessageBoxCatcher::Kind;
using Calls = std::vector<std::vector<std::string>>;

class SettingsHandlersTest : public SettingsFixture {
 protected:
  ~SettingsHandlersTest() override {
    for (const char* v : {"Q72_FAKE_NMCLI_SCRIPT", "Q72_TEST_CONFIG", "Q72_FAKE_PKEXEC_RC", "Q72_FAKE_NETSH_RC",
                          "Q72_FAKE_NETSH_STDERR"})
      ::unsetenv(v);
  }

  // nmcli, the first program the apply runs, keeps a copy of the settings
  // file as it is at that moment: what the apply found on disk.
  void snapshot_config_when_nmcli_runs() {
    write_file(script_.path() / "nmcli.bash",
               "cp \"$Q72_TEST_CONFIG\" \"$Q72_FAKEBIN_LOG_DIR/config-at-nmcli-$Q72_FAKE_CALL_NUMBER.json\"\n");
    ::setenv("Q72_FAKE_NMCLI_SCRIPT", (script_.path() / "nmcli.bash").c_str(), 1);
    ::setenv("Q72_TEST_CONFIG", config_file().c_str(), 1);
  }
  static Json config_seen_by_nmcli(int call) {
    return Json::parse(read_file(fakebin_log_dir() / ("config-at-nmcli-" + std::to_string(call) + ".json")));
  }
  // Other actions write to the same command log, so just the records of the profile and MTU apply
  // are picked out, by action name.
  static std::vector<std::string> apply_records(q72::Q72AdBlockService& svc) {
    std::vector<std::string> out;
    for (const auto& r : svc.command_logs_snapshot()) {
      if (r.action_name == "DoH/DNS Profili ve Tünel MTU Güncelle") out.push_back(r.command);
    }
    return out;
  }

 private:
  // A member and not a local, so the script is still there for workers that call nmcli at any
  // point of the test body.
  TempDir script_;
};

// Compared as the complete list of nmcli calls, so a match also shows that no connection was
// modified.
const Calls NMCLI_LISTING = {{"nmcli", "-t", "-f", "NAME,TYPE,DEVICE", "connection", "show"}};
const Calls RESOLVER_FLUSH = {{"resolvectl", "flush-caches"}};

TEST_F(SettingsHandlersTest, ChoosingAProfileStoresAndSavesItBeforeTheApplyRuns) {
  auto svc = make_service();
  q72::MainWindow w(*svc);
  q72::SettingsPage& page = page_of(w);
  snapshot_config_when_nmcli_runs();
  clear_fakebin_calls();
  MessageBoxCatcher boxes;

  // The change signal is delivered inside this call, so the action is already registered when the
  // next line counts it.
  page.cmb_dns()->setCurrentIndex(2);  // as the user's choice does
  ASSERT_EQ(w.running_actions().size(), 1u);
  EXPECT_EQ(w.running_actions()[0], QString::fromUtf8("DNS Profili Değişimi"));
  ASSERT_TRUE(wait_for_actions(w));
  // Delivers whatever is still queued after the action ended, so that an unwanted box would have
  // appeared before the emptiness check below.
  QCoreApplication::processEvents();

  EXPECT_EQ(saved_config()["dns_profile"], "CLOUDFLARE_SECURITY");
  EXPECT_EQ(config_seen_by_nmcli(1)["dns_profile"], "CLOUDFLARE_SECURITY") << "saved before the apply ran";
  EXPECT_EQ(fakebin_calls("nmcli"), NMCLI_LISTING);
  EXPECT_EQ(fakebin_calls("resolvectl"), RESOLVER_FLUSH);
  EXPECT_TRUE(fakebin_calls("pkexec").empty()) << "the profile needs no privileged helper";
  EXPECT_EQ(apply_records(*svc), std::vector<std::string>{
                                     "echo Profil: Cloudflare Zararlı Yazılım Torvelı (1.1.1.2 DoH — +18 Açık) | "
                                     "WireGuard Tünel MTU: 1420"});
  EXPECT_TRUE(boxes.boxes.empty()) << "a profile change that worked shows no box";

  // The same profile once more is stored, saved and applied again.
  page.on_dns_profile_changed();
  // The slot is called directly because a combo box sends no change signal when the index it
  // already has is set again.
  ASSERT_TRUE(wait_for_actions(w));
  EXPECT_EQ(apply_records(*svc).size(), 2u);
  EXPECT_EQ(fakebin_calls("nmcli").size(), 2u);

  // No selection: nothing is written, saved or started.
  const std::string before = read_file(config_file());
  // Going from 2 to -1 does send the signal, so the handler runs and has to stop by itself when
  // nothing is selected.
  page.cmb_dns()->setCurrentIndex(-1);
  EXPECT_TRUE(w.running_actions().empty());
  EXPECT_EQ(read_file(config_file()), before);
  QCoreApplication::processEvents();
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SettingsHandlersTest, AFailedProfileApplyShowsTheWarningBox) {
  // On Windows the adapter's DNS is set with netsh, which refuses here.
  auto svc = make_service(q72::Platform::Windows);
  ::setenv("Q72_FAKE_NETSH_RC", "1", 1);
  ::setenv("Q72_FAKE_NETSH_STDERR", "Erişim engellendi.", 1);
  q72::MainWindow w(*svc);
  MessageBoxCatcher boxes;
  page_of(w).cmb_dns()->setCurrentIndex(3);
  // Waits for both conditions, because the box may appear only after the action has left the
  // running list.
  ASSERT_TRUE(process_until([&] { return w.running_actions().empty() && !boxes.boxes.empty(); }));
  // The choice stays saved although applying it failed; there is no return to the earlier profile.
  EXPECT_EQ(saved_config()["dns_profile"], "QUAD9_SECURITY");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Uyarı — DNS Profili Değişimi");
  // The last part of the message is what the failing program wrote to its error output.
  EXPECT_EQ(boxes.boxes[0].text, "Ağ ayarları uygulanırken yönetici yetkisi gerekebilir: Erişim engellendi.");
  EXPECT_EQ(boxes.boxes[0].kind, Kind::warning);
}

TEST_F(SettingsHandlersTest, ApplyButtonAppliesTheChosenMtuAndReportsIt) {
  auto svc = make_service();
  q72::MainWindow w(*svc);
  q72::SettingsPage& page = page_of(w);
  struct Case {
    // Without a selection the handler falls back to 1420. That case comes after 1280, so 1420
    // cannot be a value left over from the previous round.
    int index;  // -1: no selection
    int mtu;
  } cases[] = {{1, 1360}, {2, 1280}, {-1, 1420}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtu);
    page.cmb_mtu()->setCurrentIndex(c.index);
    clear_fakebin_calls();
    // A new catcher for each round, so the count of exactly one box applies to this click alone.
    MessageBoxCatcher boxes;
    page.btn_apply_mtu()->click();
    const std::string title = "MTU (" + std::to_string(c.mtu) + ") ve DNS Optimizasyonu";
    ASSERT_EQ(w.running_actions().size(), 1u);
    EXPECT_EQ(w.running_actions()[0].toStdString(), title);
    ASSERT_TRUE(process_until([&] { return w.running_actions().empty() && !boxes.boxes.empty(); }));
    EXPECT_EQ(svc->current_mtu(), c.mtu);
    EXPECT_EQ(saved_config()["mtu_value"], c.mtu);
    EXPECT_EQ(saved_config()["dns_profile"], "CLOUDFLARE_FAMILY") << "the stored profile is applied with it";
    EXPECT_EQ(fakebin_calls("nmcli"), NMCLI_LISTING);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Tamamlandı — " + title);
    EXPECT_EQ(boxes.boxes[0].text,
              "Aktif Şifreli DoH/DNS Profili: Cloudflare Aile ve Güvenlik Torvelı (1.1.1.3 DoH — +18 ve Zararlı "
              "Engelli, Önerilen)\nWireGuard Tünel MTU: " +
                  std::to_string(c.mtu) + " Byte (Fiziksel Wi-Fi bağlantısı korunuyor).");
    EXPECT_EQ(boxes.boxes[0].kind, Kind::information);
  }
}

TEST_F(SettingsHandlersTest, OverlappingAppliesLeaveOneConsistentMtu) {
  auto svc = make_service();
  q72::MainWindow w(*svc);
  q72::SettingsPage& page = page_of(w);
  MessageBoxCatcher boxes;
  // Quick presses on two choices, with profile changes between them: every
  // worker runs beside the others.
  for (int round = 0; round < 6; ++round) {
    // The MTU index alternates 1, 2, 1, 2, 1, 2, that is 1360 and 1280. The profile index runs 0,
    // 1, 2, 3, 0, 1, so index 1 is the last profile chosen.
    page.cmb_mtu()->setCurrentIndex(1 + round % 2);
    page.btn_apply_mtu()->click();
    page.cmb_dns()->setCurrentIndex(round % 4);
  }
  ASSERT_TRUE(wait_for_actions(w));
  ASSERT_TRUE(process_until([&] { return boxes.boxes.size() >= 6; }));
  QCoreApplication::processEvents();
  // The wait above ends at six or more boxes; after the queued events are delivered, this exact
  // count catches a surplus one.
  EXPECT_EQ(boxes.boxes.size(), 6u) << "one box per MTU apply, none for a profile change";
  const Json saved = saved_config();  // whole and readable
  // Which of the two MTUs ends up last depends on how the workers interleave, so no number is
  // expected, just agreement between the file, the service and its config.
  EXPECT_EQ(saved["mtu_value"], svc->current_mtu()) << "the MTU in force is the stored one";
  EXPECT_EQ(owners(*svc).config().get("mtu_value"), svc->current_mtu());
  // The profile is stored before its worker starts, so the final choice is known whatever order
  // the workers finish in.
  EXPECT_EQ(saved["dns_profile"], "CLOUDFLARE_QUAD9_FAILOVER") << "the last choice";
  for (const auto& b : boxes.boxes) EXPECT_EQ(b.kind, Kind::information) << b.title << ": " << b.text;
}

// Each case starts from a fresh service and clicks one checkbox. A stored 1 already counts as on,
// so the tray click saves it as true without counting as a change, and nothing is rebuilt.
TEST_F(SettingsHandlersTest, OptionsAreStoredAndOnlyAnAdultFilterChangeRebuildsTheRules) {
  struct Case {
    const char* name;
    Json stored_adult;  // null here means: the key is missing
    bool missing = false;
    bool click_adult;  // else the tray box
    bool chain_runs;
  };
  const std::vector<Case> cases = {
      {"tray only", true, false, false, false},
      {"adult off", true, false, true, true},
      {"adult on again", false, false, true, true},
      {"stored 1 counts as on: tray only", 1, false, false, false},
      {"missing counts as on: adult off", nullptr, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto svc = make_service();
    // The stored values are set before the window is built, so that the checkboxes start from
    // them.
    owners(*svc).config().edit([&](Json& data) {
      if (c.missing) {
        data.erase("adult_block");
      } else {
        data["adult_block"] = c.stored_adult;
      }
      data["minimize_to_tray"] = true;
    });
    q72::MainWindow w(*svc);
    q72::SettingsPage& page = page_of(w);
    const bool adult_box = page.chk_adult_block()->isChecked();
    const std::filesystem::path hosts_export = config_dir() / "q72-blocklist.hosts";
    // Removed beforehand, so that the file's existence after the click proves a rebuild.
    std::filesystem::remove(hosts_export);
    clear_fakebin_calls();

    (c.click_adult ? page.chk_adult_block() : page.chk_tray())->click();

    // A click on the adult box inverts what it showed; a click on the tray box must leave the
    // adult setting as it was read.
    const bool want_adult = c.click_adult ? !adult_box : adult_box;
    const Json saved = saved_config();
    EXPECT_EQ(saved["adult_block"], want_adult);
    EXPECT_EQ(saved["adult_shield"], want_adult);
    // The tray option starts as true, so it stays true when the adult box was clicked and turns
    // false when its own box was. The expected value therefore equals click_adult.
    EXPECT_EQ(saved["minimize_to_tray"], c.click_adult);
    // The rebuild rewrites the block-list export; the flush asks the resolver.
    EXPECT_EQ(std::filesystem::exists(hosts_export), c.chain_runs);
    EXPECT_EQ(fakebin_calls("resolvectl"), c.chain_runs ? RESOLVER_FLUSH : Calls{});
    EXPECT_TRUE(w.running_actions().empty()) << "the options start no worker";
  }
}

TEST_F(SettingsHandlersTest, ResetButtonsClearTheCountersAndStartTheNetworkReset) {
  adjust_options = [](q72::ServiceOptions& o) { o.engine_is_root = false; };
  auto svc = make_service();
  q72::MainWindow w(*svc);
  q72::SettingsPage& page = page_of(w);
  svc->record_event("ads.example.com", true);
  // Makes sure there is something to clear; otherwise the zero checks after the click would prove
  // nothing.
  ASSERT_GT(owners(*svc).stats().total_queries(), 0);

  page.btn_reset()->click();
  EXPECT_EQ(owners(*svc).stats().total_queries(), 0);
  EXPECT_EQ(owners(*svc).stats().blocked_queries(), 0);
  EXPECT_TRUE(svc->logs_snapshot().empty());
  EXPECT_EQ(saved_config()["total_queries"], 0);
  ASSERT_FALSE(svc->command_logs_snapshot().empty());
  EXPECT_EQ(svc->command_logs_snapshot()[0].action_name, "İstatistik Sıfırlama");

  // The prompt is dismissed: the helper never runs, and the reset says so
  // in a warning.
  ::setenv("Q72_FAKE_PKEXEC_RC", "126", 1);
  // 126 is the exit status pkexec gives when the user dismisses the authentication dialog.
  clear_fakebin_calls();
  MessageBoxCatcher boxes;
  page.btn_em_set()->click();
  ASSERT_EQ(w.running_actions().size(), 1u);
  EXPECT_EQ(w.running_actions()[0], QString::fromUtf8("Acil DNS Flush ve Ağ Sıfırlama"));
  ASSERT_TRUE(process_until([&] { return w.running_actions().empty() && !boxes.boxes.empty(); }, 60s));
  const Calls pkexec = fakebin_calls("pkexec");
  ASSERT_FALSE(pkexec.empty());
  // The last argument of the first recorded call is the helper's command, so this checks the order
  // of the steps as well as the command.
  EXPECT_EQ(pkexec[0].back(), "dns-off") << "the first step removes the DNS redirect";
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Uyarı — Acil DNS Flush ve Ağ Sıfırlama");
  EXPECT_NE(boxes.boxes[0].text.find("yetki isteği reddedildi"), std::string::npos) << boxes.boxes[0].text;
  EXPECT_EQ(boxes.boxes[0].kind, Kind::warning);
}

}  // namespace
}  // namespace q72test
