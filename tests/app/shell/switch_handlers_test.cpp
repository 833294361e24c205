// The switch handlers and the tray entries that start them, each on a
// service of its own: the target taken at the click, the action's title and
// the box its result ends in.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_page.h"
#include "app/shell/async_button_worker.h"
#include "app/shell/main_window.h"
#include "app/shell/tray.h"
#include "engine/service/service.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

using namespace std::chrono_literals;
using q72::MainWindow;
using Box = q72test::MessageBoxCatcher::Box;
using Kind = q72test::MessageBoxCatcher::Kind;

namespace {

// The switch handlers on a service of their own, with the privileged helper
// played by tests/engine/vpn/helper_standin.bash (it records its arguments and
// answers as told), so every target, title and box can be checked.
class SwitchHandlers : public q72test::ServiceFixture {
 protected:
  // The application object comes first, since the tests build widgets and Qt needs it before any
  // of them. The log path reaches the helper through the environment, and helper_actions() reads
  // that same path back.
  SwitchHandlers() {
    q72test::test_app();
    root_helper_cmd = {"bash", (q72test::source_dir() / "tests/engine/vpn/helper_standin.bash").string(),
                       "--q72-root-helper"};
    ::setenv("Q72_HELPER_CALLS", (calls_.path() / "helper.log").c_str(), 1);
    // The guard is a stand-in here and the service opens no DNS listeners.
    guard_needs_own_listeners = false;
  }
  // The environment belongs to the whole process, so anything left set here would reach later
  // tests. The stdout and exit code variables are set inside a test but cleared here, which also
  // covers a test that an ASSERT ended early.
  ~SwitchHandlers() override {
    for (const char* v : {"Q72_HELPER_CALLS", "Q72_HELPER_STDOUT", "Q72_HELPER_RC"}) ::unsetenv(v);
  }
  // The helper action and its first option of every call, oldest first.
  std::vector<std::string> helper_actions() {
    // Reading also empties the log, so each call returns just what was recorded since the one
    // before. With no log file the list is empty, and a comparison with an expected action then
    // fails plainly.
    std::vector<std::string> out;
    const auto log = calls_.path() / "helper.log";
    if (!std::filesystem::exists(log)) return out;
    std::istringstream in(q72test::read_file(log));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      // Arguments are separated by the byte 0x1F, so one that contains spaces stays a single
      // field.
      for (std::string x; std::getline(fields, x, '\x1f');) f.push_back(x);
      // "call", "--q72-root-helper", the action, its first option and value
      std::string words;
      // Skips the first two fields and joins up to three more with spaces: call,
      // --q72-root-helper, killswitch, --enable, --split-ips becomes "killswitch --enable
      // --split-ips". A shorter line just gives fewer words.
      for (size_t i = 2; i < f.size() && i < 5; ++i) words += (i > 2 ? " " : "") + f[i];
      out.push_back(words);
    }
    // Without this the next case would find the calls of the earlier ones in front of its own.
    std::filesystem::remove(log);
    return out;
  }

 private:
  q72test::TempDir calls_;
};

// Fills both key fields of the test profile. The helper's answers are scripted and no check
// compares the key.
const char* const PEER_KEY = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

}  // namespace

// One service and one window go through all the cases, so each case first sets the state it starts
// from. It then scripts the helper's answer, emits the page's signal as a click would, flips the
// state and waits for the result. The flip is what proves when the target is chosen: in "tunnel
// up" the state is off at the click and on right after, and the helper must still be asked for up.
TEST_F(SwitchHandlers, TunnelAndKillSwitchTakeTheOppositeOfTheirStateAndReportInABox) {
  auto svc = make_service();
  // A usable profile, so switching the tunnel on provisions nothing.
  q72test::write_file(svc->wg_conf_file(), std::string("[Interface]\nPrivateKey = ") + PEER_KEY +
                                               "\nAddress = 10.8.0.2/32\n[Peer]\nPublicKey = " + PEER_KEY +
                                               "\nEndpoint = vpn.example.net:51820\n");
  MainWindow w(*svc);
  struct Case {
    const char* name;
    bool tunnel;  // else the kill switch
    bool active_before;
    const char* helper_stdout;
    int helper_rc;
    std::string helper_action;  // what the helper was asked
    bool active_after;
    Box box;  // its text: how the message starts
  };
  // The box repeats what the helper answered: "tunnel up" gets mtu 1280 and an endpoint and shows
  // both, while "tunnel down" gets no mtu and shows 1420. In "kill switch refused" the output is
  // empty, so the exit code 3 is all the message has to report.
  const Case cases[] = {
      {"tunnel up", true, false, R"({"ok": true, "active": true, "mtu": 1280, "endpoint": "vpn.example.net:51820"})", 0,
       "wireguard --wg-action up", true,
       {"Tamamlandı — WireGuard Çekirdek Tüneli",
        "WireGuard çekirdek tüneli (q72wg0, MTU=1280 • Uç Nokta: vpn.example.net:51820) aktif edildi (E-Posta "
        "portları doğrudan geçişte).",
        Kind::information}},
      {"tunnel down", true, true, R"({"ok": true, "active": false})", 0, "wireguard --wg-action down", false,
       {"Tamamlandı — WireGuard Çekirdek Tüneli", "WireGuard çekirdek tüneli (q72wg0, MTU=1420) kapatıldı.",
        Kind::information}},
      {"tunnel refused", true, false, R"({"ok": false, "error": "El sıkışma zaman aşımı"})", 1,
       "wireguard --wg-action up", false,
       {"Uyarı — WireGuard Çekirdek Tüneli",
        "WireGuard işlemi tamamlanamadı (Kod: 1).\nDetay: El sıkışma zaman aşımı", Kind::warning}},
      {"kill switch on", false, false, R"({"ok": true})", 0, "killswitch --enable --split-ips", true,
       {"Tamamlandı — Kill Switch (iptables)", "Kill Switch (iptables sızıntı koruması) devreye alındı.",
        Kind::information}},
      {"kill switch off", false, true, R"({"ok": true})", 0, "killswitch --disable --split-ips", false,
       {"Tamamlandı — Kill Switch (iptables)", "Kill Switch (iptables sızıntı koruması) devre dışı bırakıldı.",
        Kind::information}},
      {"kill switch refused", false, false, "", 3, "killswitch --enable --split-ips", false,
       {"Uyarı — Kill Switch (iptables)", "Kill Switch komutu başarısız oldu (Kod: 3).", Kind::warning}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the state straight into its owner. The helper log is later expected to hold exactly
    // one action, so setting the state must not call the helper.
    auto set_state = [&](bool active) {
      if (c.tunnel) {
        owners(*svc).tunnel().set_wireguard_active(active);
      } else {
        owners(*svc).tunnel().set_killswitch_active(active);
      }
    };
    auto state = [&] { return c.tunnel ? owners(*svc).tunnel().wireguard_active() : owners(*svc).tunnel().killswitch_active(); };
    set_state(c.active_before);
    ::setenv("Q72_HELPER_STDOUT", c.helper_stdout, 1);
    ::setenv("Q72_HELPER_RC", std::to_string(c.helper_rc).c_str(), 1);
    // Has to exist before the signal is emitted, because the result's box is modal and would wait
    // for an answer. A new catcher for each case keeps the count of boxes at one.
    q72test::MessageBoxCatcher boxes;
    if (c.tunnel) {
      emit w.dashboard_page()->wireguard_requested();
    } else {
      emit w.dashboard_page()->killswitch_requested();
    }
    // The target was taken at the click: changing the state now changes nothing.
    set_state(!c.active_before);
    // No events have been processed since the signal, so the handler must have registered its
    // action before it returned.
    ASSERT_EQ(w.running_actions().size(), 1u);
    // Waits for both the end of the action and the box, so that the checks below do not depend on
    // which comes first.
    ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty() && !boxes.boxes.empty(); }));
    EXPECT_EQ(helper_actions(), std::vector<std::string>{c.helper_action});
    // After a success the flipped state already equals the target, so this checks that finishing
    // does not turn it back: off, flipped to on, must end on. After a refusal the state still
    // carries the test's own flip and says nothing about the handler, so it is not compared.
    if (c.box.kind == Kind::information) {
      EXPECT_EQ(state(), c.active_after);
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, c.box.title);
    // rfind with position 0 can match only at the start, so this is a prefix test, and the message
    // may go on after the expected words.
    EXPECT_EQ(boxes.boxes[0].text.rfind(c.box.text, 0), 0u) << boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[0].kind, c.box.kind);
  }
}

// Every case gets its own service and window, because the guard's scripted answer differs between
// them. The effective state is running and not paused: with running and paused both true the
// switch must turn protection on, leaving it running with the pause cleared.
TEST_F(SwitchHandlers, ProtectionToggleTargetsTheOppositeOfTheEffectiveState) {
  struct Case {
    const char* name;
    bool running;
    bool paused;
    std::vector<std::string> guard;  // how the DNS guard answers a start
    bool running_after;
    // Empty means the action has to end silently, and any box then fails the case.
    std::optional<Box> box;
  };
  const std::string refusal = DEFAULT_GUARD_LINE;
  const std::vector<Case> cases = {
      {"on: switched off", true, false, {"ready"}, false, std::nullopt},
      {"off: switched on", false, false, {"ready"}, true, std::nullopt},
      {"paused counts as off: switched on", true, true, {"ready"}, true, std::nullopt},
      {"off, the guard refuses", false, false, {"stderr-line", refusal}, false,
       Box{"Uyarı — Torvel Durumu Değiştirme", "", Kind::warning}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the command set by the fixture, and does so before the service of this case is
    // made.
    root_helper_cmd = guard_cmd(c.guard);
    auto svc = make_service();
    owners(*svc).protection().set_running(c.running);
    // A pause is stored as the time it ends, here ten minutes ahead, and 0.0 stands for no pause.
    owners(*svc).protection().set_pause_until(c.paused ? now() + 600 : 0.0);
    MainWindow w(*svc);
    q72test::MessageBoxCatcher boxes;
    // The tray's first entry is the protection switch.
    w.tray()->toggle_action()->trigger();
    ASSERT_EQ(w.running_actions().size(), 1u);
    EXPECT_EQ(w.running_actions()[0], QString::fromUtf8("Torvel Durumu Değiştirme"));
    // Waits for the action alone, since the successful cases have no box to wait for.
    ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty(); }));
    // One more pass gives a box that is still queued the chance to appear before the list is
    // judged.
    QCoreApplication::processEvents();
    EXPECT_EQ(owners(*svc).protection().is_running(), c.running_after);
    EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0) << "either way a pause ends";
    if (!c.box) {
      for (const auto& b : boxes.boxes) ADD_FAILURE() << "unexpected box " << b.title << ": " << b.text;
    } else {
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].title, c.box->title);
      // The case supplies the title and the kind. The text is searched for the refusal's words at
      // any position, so the handler may put its own words around them.
      EXPECT_NE(boxes.boxes[0].text.find("bu testte yardımcı yok"), std::string::npos) << boxes.boxes[0].text;
      EXPECT_EQ(boxes.boxes[0].kind, c.box->kind);
    }
    // The next case starts a guard of its own, so this one is stopped first, whichever way the
    // switch ended.
    svc->stop_dns_guard();
  }
}

TEST_F(SwitchHandlers, TrayResetEntryRunsTheEmergencyResetAndReportsIt) {
  auto svc = make_service();
  MainWindow w(*svc);
  QAction* reset = nullptr;
  // The entry is looked up by its text and not by its position. If the text changes, the pointer
  // stays null and the test stops before it triggers anything.
  for (QAction* a : w.tray()->menu()->actions()) {
    if (a->text() == QString::fromUtf8("⚡ DNS Flush / Ağı Sıfırla")) reset = a;
  }
  ASSERT_NE(reset, nullptr);
  q72test::MessageBoxCatcher boxes;
  reset->trigger();
  ASSERT_EQ(w.running_actions().size(), 1u);
  EXPECT_EQ(w.running_actions()[0], QString::fromUtf8("Acil DNS Flush ve Ağ Sıfırlama"));
  // The reset gets 60 seconds, twice the default limit of process_until().
  ASSERT_TRUE(q72test::process_until([&] { return w.running_actions().empty() && !boxes.boxes.empty(); }, 60s));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Tamamlandı — Acil DNS Flush ve Ağ Sıfırlama");
  EXPECT_EQ(boxes.boxes[0].kind, Kind::information);
  EXPECT_EQ(boxes.boxes[0].text.rfind("Ağ ve DNS ayarları başarıyla sıfırlandı!", 0), 0u) << boxes.boxes[0].text;
}
