// The emergency network reset: the helper runs an unprivileged engine starts
// through pkexec, the root engine's one full reset, the Windows adapter reset,
// and what the reset reports and marks off when a step did not do its work.
#include "engine/sysnet/emergency_reset.h"

#include "tests/support/service_fixture.h"
#include "tests/engine/sysnet/sysnet_test_util.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;
using Removes = q72::ResetHelperStep::Removes;

// One text serves every successful reset on Linux: the tests expect it word for word from the
// unprivileged and the root engine, with the tunnel on or off.
const char* const LINUX_TEXT =
    "Ağ ve DNS ayarları başarıyla sıfırlandı!\n"
    "• Sistem Proxy'si (gsettings) 'none' yapıldı.\n"
    "• WireGuard tüneli, Kill Switch ve DNS yönlendirmeleri temizlendi.\n"
    "• Ağ profilleri orijinal DHCP değerlerine döndürüldü ve önbellek temizlendi.";

TEST(EmergencyResetSteps, HelperRunsWithTheirActionsAndLimits) {
  const std::vector<std::string> h = {"/opt/q72/app", "--q72-root-helper"};
  // Builds an expected command by copying the helper prefix and adding the words, so
  // with({"dns-off"}) gives /opt/q72/app --q72-root-helper dns-off. The prefix is held by
  // reference and has to outlive the lambda, as it does here.
  auto with = [&h](std::initializer_list<const char*> words) {
    std::vector<std::string> cmd = h;
    cmd.insert(cmd.end(), words.begin(), words.end());
    return cmd;
  };
  struct Want {
    Removes removes;
    std::string action;
    std::vector<std::string> cmd;
    int timeout;
  };
  const Want dns = {Removes::DnsRedirect, "Acil Sıfırlama: DNS Yönlendirmesini Kaldır", with({"dns-off"}), 120};
  const Want wg = {Removes::Tunnel, "Acil Sıfırlama: WireGuard Kapat", with({"wireguard", "--wg-action", "down"}), 30};
  const Want ks = {Removes::KillSwitch, "Acil Sıfırlama: Kill Switch Kapat", with({"killswitch", "--disable"}), 25};
  struct Case {
    bool tunnel;
    std::vector<Want> want;
  };
  // The kill-switch removal runs whatever the engine believes of it.
  const Case cases[] = {{false, {dns, ks}}, {true, {dns, wg, ks}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("tunnel ") + (c.tunnel ? "up" : "down"));
    const auto steps = q72::unprivileged_reset_steps(h, c.tunnel);
    // The sizes must agree before the loop, which indexes the expected list by the position of the
    // actual step. With the tunnel down there are two steps; with it up there are three, the
    // WireGuard one between the DNS and kill-switch removals.
    ASSERT_EQ(steps.size(), c.want.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].removes, c.want[i].removes);
      EXPECT_EQ(steps[i].action_name, c.want[i].action);
      EXPECT_EQ(steps[i].cmd, c.want[i].cmd);
      EXPECT_TRUE(steps[i].use_pkexec);
      EXPECT_EQ(steps[i].timeout_s, c.want[i].timeout);
    }
  }
  // A root engine needs no prompt, so a single step without pkexec stands for all the removals,
  // and its Removes value covers everything at once.
  const auto root = q72::root_reset_step(h);
  EXPECT_EQ(root.removes, Removes::Everything);
  EXPECT_EQ(root.action_name, "Acil Sıfırlama: Root Ağ Onarımı");
  EXPECT_EQ(root.cmd, with({"reset-network"}));
  EXPECT_FALSE(root.use_pkexec);
  EXPECT_EQ(root.timeout_s, 20);
}

TEST(EmergencyResetSteps, AStepFailsOnItsStatusOrOnAResultSayingSo) {
  struct Case {
    int rc;
    const char* out;
    bool pkexec;
    // The reason put in brackets in the message to the user; nullopt means the step did its work.
    std::optional<std::string> want;
  };
  // The exit status is judged first: status 1 with {"ok": false} gives the exit code text, not the
  // helper's general one. Statuses 126 and 127 mean a refused or missing authorisation only under
  // pkexec, so 127 without it is a plain exit code. With status 0 the output decides: text without
  // JSON passes, while a result saying false fails with its own error or, lacking one, a general
  // text. The last case shows that the result is found after a line of other output.
  const Case cases[] = {
      {0, "", true, std::nullopt},
      {0, R"({"ok": true, "logs": []})", true, std::nullopt},
      {0, "some note\nnot json", true, std::nullopt},
      {126, "", true, "yetki isteği reddedildi"},
      {127, "", true, "yetki alınamadı"},
      {127, "", false, "çıkış kodu 127"},
      {124, "", true, "zaman aşımı"},
      {1, R"({"ok": false})", false, "çıkış kodu 1"},
      {-9, "", false, "çıkış kodu -9"},
      {0, R"({"ok": false, "error": "iptables bulunamadı", "logs": []})", true, "iptables bulunamadı"},
      {0, "warning first\n{\"ok\": false, \"logs\": []}", true, "yardımcı işlem başarısız oldu"},
  };
  for (const auto& c : cases) {
    q72::CommandExecLog rec;
    rec.returncode = c.rc;
    rec.stdout_text = c.out;
    EXPECT_EQ(q72::reset_step_failure(rec, c.pkexec), c.want) << c.rc << " " << c.out;
  }
}

// The helper plays its part from the recording stand-in: the kill switch
// answers as Q72_TEST_KS_RESULT says, every other action succeeds.
const char* const HELPER_SCRIPT = R"(
case "$2" in
  killswitch)
    if [ -n "${Q72_TEST_KS_RESULT:-}" ]; then printf '%s\n' "$Q72_TEST_KS_RESULT"; else printf '{"ok": true}\n'; fi ;;
  *) printf '{"ok": true, "logs": []}\n' ;;
esac
)";

class EmergencyResetTest : public ServiceFixture {
 protected:
  void SetUp() override {
    write_file(scripts_ / "helper.sh", HELPER_SCRIPT);
    env_.set("Q72_FAKE_Q72_ROOT_HELPER_SCRIPT", (scripts_ / "helper.sh").string());
  }
  std::unique_ptr<q72::Q72AdBlockService> service(q72::Platform platform, bool root, bool tunnel, bool killswitch) {
    // The options are adjusted before make_service builds the service. The lambda is kept in the
    // fixture after this method returns, so root is captured by value.
    adjust_options = [root](q72::ServiceOptions& o) {
      o.root_helper_cmd = {fake_root_helper().string(), "--q72-root-helper"};
      o.engine_is_root = root;
    };
    // The kill switch gets its live state from this stored flag alone, whereas the tunnel also
    // needs the explicit call below. Both flags are stored so that a test can see whether the
    // reset changes them on disk.
    const std::string flags = std::string("{\"killswitch_enabled\": ") + (killswitch ? "true" : "false") +
                              ", \"wireguard_enabled\": " + (tunnel ? "true" : "false") + "}";
    auto svc = make_service(platform, flags);
    owners(*svc).tunnel().set_wireguard_active(tunnel);  // as after switching the tunnel on
    // A pause that still lies ahead, so the tests can tell that the reset sets it back to 0.
    owners(*svc).protection().set_pause_until(now() + 600);
    // Off, so the command log holds the reset's own steps alone; what the
    // reset does to protection that is on has its own test.
    owners(*svc).protection().set_running(false);
    // Clearing comes last because starting the service runs commands of its own, which would
    // otherwise be counted as steps of the reset.
    clear_fakebin_calls();
    svc->clear_command_logs();
    return svc;
  }
  std::vector<std::string> helper(std::initializer_list<const char*> words) const {
    std::vector<std::string> cmd = {fake_root_helper().string(), "--q72-root-helper"};
    cmd.insert(cmd.end(), words.begin(), words.end());
    return cmd;
  }
  // The snapshot holds the newest record first, so it is walked backwards to give the actions in
  // the order they ran. Tests that use the snapshot directly find the last step at front() and the
  // first at back().
  static std::vector<std::string> actions(const q72::Q72AdBlockService& svc) {
    std::vector<std::string> out;
    const auto logs = svc.command_logs_snapshot();
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) out.push_back(it->action_name);
    return out;
  }
  // How the stand-in records a call: under its own name.
  static std::vector<std::string> recorded(std::vector<std::string> cmd) {
    // The command is taken by value, so the caller's copy keeps the full path, which is still
    // needed for the pkexec form of the same call.
    cmd[0] = "q72-root-helper";
    return cmd;
  }
  // Under pkexec the helper is a plain argument and is recorded with its full path, unlike in
  // recorded().
  static std::vector<std::string> pkexec(std::vector<std::string> cmd) {
    cmd.insert(cmd.begin(), "pkexec");
    return cmd;
  }

  // Members are destroyed in reverse order, so the environment stops naming the script before its
  // folder is removed.
  TempDir scripts_;
  ScopedEnv env_;
};

TEST_F(EmergencyResetTest, UnprivilegedEngineRemovesThroughPkexecAndMarksOffWhatWasRemoved) {
  struct Case {
    const char* what;
    bool tunnel, killswitch;
    EnvVars env;
    bool ok;
    std::string message;
    // The expected flags after the reset, live and saved alike. A flag goes off only if its own
    // removal worked: a refused prompt keeps both on, while a failed kill-switch removal keeps
    // that one and still clears the tunnel.
    bool tunnel_after, killswitch_after;
    bool helper_ran;
  };
  const std::string failed = "Acil ağ sıfırlaması tamamlanamadı:\n";
  const std::string rest = "\nDiğer adımlar uygulandı; ayrıntılar komut konsolunda.";
  const Case cases[] = {
      {"nothing believed on: the redirect and kill-switch removals", false, false, {}, true, LINUX_TEXT, false, false,
       true},
      {"tunnel and kill switch on", true, true, {}, true, LINUX_TEXT, false, false, true},
      {"the prompt is refused",
       true,
       true,
       {{"Q72_FAKE_PKEXEC_RC", "126"}},
       false,
       failed + "• DNS yönlendirmesi kaldırılamadı (yetki isteği reddedildi).\n" +
           "• WireGuard tüneli kapatılamadı (yetki isteği reddedildi).\n" +
           "• Kill Switch kapatılamadı (yetki isteği reddedildi)." + rest,
       true,
       true,
       false},
      {"the kill switch removal fails in the helper",
       true,
       true,
       {{"Q72_TEST_KS_RESULT", R"({"ok": false, "error": "Zincir silinemedi.", "logs": []})"}},
       false,
       failed + "• Kill Switch kapatılamadı (Zincir silinemedi.)." + rest,
       false,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop and before the service, so the service is gone before the variables
    // are restored, and the next case starts without them.
    ScopedEnv env(c.env);
    auto svc = service(q72::Platform::Linux, false, c.tunnel, c.killswitch);
    const int before = notified();

    const auto r = svc->emergency_reset_network();

    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    Calls want = {helper({"dns-off"})};
    if (c.tunnel) want.push_back(helper({"wireguard", "--wg-action", "down"}));
    want.push_back(helper({"killswitch", "--disable"}));
    Calls through_pkexec;
    for (const auto& w : want) through_pkexec.push_back(pkexec(w));
    // All steps are attempted even if the first is refused: in the refused case with both switches
    // on, pkexec is still called three times, and the message lists three failures.
    EXPECT_EQ(fakebin_calls("pkexec"), through_pkexec);
    Calls helper_calls;
    for (const auto& w : want) helper_calls.push_back(recorded(w));
    EXPECT_EQ(fakebin_calls("q72-root-helper"), c.helper_ran ? helper_calls : Calls{});

    std::vector<std::string> want_actions = {"Acil Sıfırlama: DNS Yönlendirmesini Kaldır"};
    if (c.tunnel) want_actions.push_back("Acil Sıfırlama: WireGuard Kapat");
    want_actions.push_back("Acil Sıfırlama: Kill Switch Kapat");
    // The proxy clean-up and the cache flush follow the helper steps, and they run in the failing
    // cases as well, which is what the message's closing sentence tells the user.
    want_actions.insert(want_actions.end(), {"Proxy Temizleme (Başlangıç)", "Acil Sıfırlama: DNS Flush"});
    EXPECT_EQ(actions(*svc), want_actions);
    // The oldest record is the first removal, and its logged command must begin with pkexec, as
    // that is what was really run.
    EXPECT_EQ(svc->command_logs_snapshot().back().command.rfind("pkexec " + fake_root_helper().string(), 0), 0u);

    EXPECT_EQ(owners(*svc).tunnel().wireguard_active(), c.tunnel_after);
    EXPECT_EQ(owners(*svc).tunnel().killswitch_active(), c.killswitch_after);
    EXPECT_EQ(saved_config()["wireguard_enabled"], c.tunnel_after);
    EXPECT_EQ(saved_config()["killswitch_enabled"], c.killswitch_after);
    // The pause ends in every case, whether or not the removals worked.
    EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
    EXPECT_FALSE(owners(*svc).protection().is_running()) << "off stays off";
    EXPECT_EQ(fakebin_calls("resolvectl"), (Calls{{"resolvectl", "flush-caches"}, {"resolvectl", "flush-caches"}}))
        << "the quiet cache flush, then the logged one";
    EXPECT_GT(notified(), before);
  }
}

TEST_F(EmergencyResetTest, RootEngineRunsTheFullHelperResetLastWithoutPkexec) {
  struct Case {
    const char* what;
    EnvVars env;
    bool ok;
    bool flags_after;
  };
  const Case cases[] = {
      {"the helper resets", {}, true, false},
      {"the helper fails",
       {{"Q72_FAKE_Q72_ROOT_HELPER_SCRIPT", std::nullopt}, {"Q72_FAKE_Q72_ROOT_HELPER_RC", "1"}},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env(c.env);
    // Tunnel and kill switch are both on, yet the root engine is expected to make one
    // reset-network call and no separate call for either.
    auto svc = service(q72::Platform::Linux, true, true, true);

    const auto r = svc->emergency_reset_network();

    EXPECT_EQ(r.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(r.message, LINUX_TEXT);
    } else {
      EXPECT_EQ(r.message,
                "Acil ağ sıfırlaması tamamlanamadı:\n• Root ağ onarımı tamamlanamadı (çıkış kodu 1).\n"
                "Diğer adımlar uygulandı; ayrıntılar komut konsolunda.");
    }
    EXPECT_TRUE(fakebin_calls("pkexec").empty());
    EXPECT_EQ(fakebin_calls("q72-root-helper"), Calls{recorded(helper({"reset-network"}))});
    // The order is the reverse of the unprivileged engine's: proxy clean-up and flush come first
    // here, and the helper's full reset ends the list.
    EXPECT_EQ(actions(*svc), (std::vector<std::string>{"Proxy Temizleme (Başlangıç)", "Acil Sıfırlama: DNS Flush",
                                                       "Acil Sıfırlama: Root Ağ Onarımı"}));
    const auto root = svc->command_logs_snapshot().front();
    EXPECT_EQ(root.command, fake_root_helper().string() + " --q72-root-helper reset-network");
    // Both flags depend on the one step, so they change together: off when it works, still on when
    // it fails.
    EXPECT_EQ(owners(*svc).tunnel().wireguard_active(), c.flags_after);
    EXPECT_EQ(owners(*svc).tunnel().killswitch_active(), c.flags_after);
    EXPECT_EQ(saved_config()["wireguard_enabled"], c.flags_after);
    EXPECT_EQ(saved_config()["killswitch_enabled"], c.flags_after);
    EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
  }
}

// Nothing filters the system's DNS after a reset (the guard and its redirect
// are gone, the host has its automatic DNS back), so protection is off for
// the session and says why; the stored switch is left for the next start.
TEST_F(EmergencyResetTest, ProtectionThatWasOnIsOffForTheSessionWithItsReason) {
  const struct {
    const char* what;
    q72::Platform platform;
    bool root;
    bool running;
  } cases[] = {
      {"Linux, unprivileged engine", q72::Platform::Linux, false, true},
      {"Linux, root engine", q72::Platform::Linux, true, true},
      {"Windows", q72::Platform::Windows, false, true},
      {"protection already off", q72::Platform::Linux, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = service(c.platform, c.root, false, false);
    // service() has switched protection off, so each case sets the state it needs here. The check
    // of the saved setting that follows shows that this changes the session only and leaves the
    // stored switch on.
    owners(*svc).protection().set_running(c.running);
    ASSERT_EQ(saved_config()["enabled"], true);
    const int before = notified();

    EXPECT_TRUE(svc->emergency_reset_network().ok);

    EXPECT_FALSE(owners(*svc).protection().is_running());
    EXPECT_FALSE(svc->is_effectively_active());
    EXPECT_FALSE(svc->ipc_status().running) << "the status endpoint says what the machine does";
    EXPECT_EQ(saved_config()["enabled"], true) << "the next start protects again";
    EXPECT_EQ(owners(*svc).config().get(q72::setting::ENABLED, false), true);
    // The notice must be the newest record, so it is written after the reset's other steps, when
    // the outcome is known.
    const auto newest = svc->command_logs_snapshot().front();
    if (c.running) {
      EXPECT_EQ(newest.action_name, "Acil Sıfırlama: Koruma Kapatıldı");
      EXPECT_EQ(newest.returncode, 0);
      EXPECT_EQ(newest.stdout_text,
                "Sistemin DNS sorguları artık Torvel filtresinden geçmiyor; koruma bu oturumda kapalı. Yeniden "
                "açmak için \"▶ Torvelı Başlat\" düğmesine basın. Kayıtlı koruma ayarı değişmedi: program bir "
                "sonraki açılışta korumayla başlar.");
    } else {
      EXPECT_NE(newest.action_name, "Acil Sıfırlama: Koruma Kapatıldı") << "nothing changed, nothing said";
    }
    // Listeners are told of the reset even when protection was already off and no notice was
    // logged.
    EXPECT_GT(notified(), before);
  }
}

TEST_F(EmergencyResetTest, WithoutResolvectlThereIsNoLoggedFlush) {
  TempDir bin;
  // PATH is narrowed before the service is built, so resolvectl is absent for the whole run. The
  // reset still succeeds and simply has no flush record after the proxy clean-up.
  ScopedEnv path(EnvVars{{"PATH", standins_without(bin, {"resolvectl"}).string()}});
  auto svc = service(q72::Platform::Linux, false, false, false);
  const auto r = svc->emergency_reset_network();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(actions(*svc),
            (std::vector<std::string>{"Acil Sıfırlama: DNS Yönlendirmesini Kaldır", "Acil Sıfırlama: Kill Switch Kapat",
                                      "Proxy Temizleme (Başlangıç)"}));
}

TEST_F(EmergencyResetTest, WindowsResetsTheAdapterItselfAndNoHelperRuns) {
  // The adapter name contains a space and ends in a digit, so it must be read as the whole rest of
  // its column: "Wi-Fi 2", not "Wi-Fi" or "2". The netsh calls checked below pass it on as one
  // argument.
  const std::string listing =
      "Idx     Met         MTU          State                Name\r\n"
      " 12          25        1500  connected     Wi-Fi 2\r\n";
  // The flush exits with status 1 here, and the reset is still expected to report success with its
  // full text.
  ScopedEnv env(EnvVars{{"Q72_FAKE_NETSH_STDOUT", listing}, {"Q72_FAKE_IPCONFIG_RC", "1"}});
  auto svc = service(q72::Platform::Windows, false, true, true);
  const auto r = svc->emergency_reset_network();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message,
            "Windows ağ ve DNS ayarları başarıyla sıfırlandı!\n"
            "• Ağ arayüzü MTU (1500) ve DNS ayarları orijinal DHCP değerlerine döndürüldü.\n"
            "• Sistem DNS önbelleği (ipconfig /flushdns) temizlendi.");
  // The listing is read once, and both changes then use the name found in it. The calls differ in
  // form: the DNS one takes name=Wi-Fi 2, the MTU one takes the bare name.
  EXPECT_EQ(fakebin_calls("netsh"),
            (Calls{{"netsh", "interface", "ipv4", "show", "interfaces"},
                   {"netsh", "interface", "ipv4", "set", "dnsservers", "name=Wi-Fi 2", "source=dhcp"},
                   {"netsh", "interface", "ipv4", "set", "subinterface", "Wi-Fi 2", "mtu=1500", "store=persistent"}}));
  EXPECT_EQ(fakebin_calls("ipconfig"), (Calls{{"ipconfig", "/flushdns"}}));
  EXPECT_EQ(actions(*svc),
            (std::vector<std::string>{"Proxy Temizleme (Başlangıç)", "Acil Sıfırlama: Otomatik DHCP DNS",
                                      "Acil Sıfırlama: MTU Varsayılan (1500)", "Acil Sıfırlama: DNS Flush"}));
  EXPECT_TRUE(fakebin_calls("pkexec").empty());
  EXPECT_TRUE(fakebin_calls("q72-root-helper").empty());
  EXPECT_TRUE(fakebin_calls("nmcli").empty());
  EXPECT_TRUE(fakebin_calls("resolvectl").empty());
  // Both were on at the start and no helper ran, so on Windows the flags go off without a removal
  // step behind them.
  EXPECT_FALSE(owners(*svc).tunnel().wireguard_active());
  EXPECT_FALSE(owners(*svc).tunnel().killswitch_active());
  EXPECT_EQ(saved_config()["killswitch_enabled"], false);
  EXPECT_EQ(owners(*svc).protection().pause_until(), 0.0);
}

}  // namespace
}  // namespace q72test
