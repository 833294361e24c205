// The tunnel and kill-switch switches against a stand-in helper that answers
// with canned output, so every outcome of a helper run can be chosen.
#include "engine/vpn/tunnel_switches.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "engine/service/service.h"
#include "tests/support/service_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {
namespace fs = std::filesystem;

// It has to pass the validity check of the switch, or turning the tunnel on would lead to
// provisioning instead of straight to the helper.
const std::string VALID_PROFILE =
    "[Interface]\nPrivateKey = YNVb6oEvn2eLd9ya1c2vNkrggDfbbjQkTDI7S4NXpjQ=\nAddress = 10.8.0.2/24\n[Peer]\n"
    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = vpn.example.net:51820\n";
// The list reaches the helper as one comma-joined argument, so the order of the entries is part of
// what the tests compare.
const std::string DEFAULT_SPLIT = "127.0.0.0/8,192.168.0.0/16,10.0.0.0/8,172.16.0.0/12,160.79.104.0/23";

// The defaults let the case tables stay short: {} is a helper that prints nothing and exits with
// 0, and a single string is standard output with exit code 0.
struct Answer {
  Answer(std::string o = "", std::string e = "", int r = 0) : out(std::move(o)), err(std::move(e)), rc(r) {}
  std::string out, err;
  int rc;
};

class TunnelSwitchesTest : public ServiceFixture {
 protected:
  TunnelSwitchesTest() {
    root_helper_cmd = {"bash", (source_dir() / "tests/engine/vpn/helper_standin.bash").string(), "--q72-root-helper"};
    ::setenv("Q72_HELPER_CALLS", (calls_dir_ / "helper.log").c_str(), 1);
  }
  // The environment belongs to the whole test process and not to the fixture, so a leftover answer
  // would reach the helper runs of later tests.
  ~TunnelSwitchesTest() override {
    for (const char* v : {"Q72_HELPER_CALLS", "Q72_HELPER_STDOUT", "Q72_HELPER_STDERR", "Q72_HELPER_RC"})
      ::unsetenv(v);
  }
  // The answer travels through the environment that the helper process inherits, so it must be set
  // before the switch is called. It stays in force until the next call, and one answer can serve
  // several switches.
  void answer(const Answer& a) {
    ::setenv("Q72_HELPER_STDOUT", a.out.c_str(), 1);
    ::setenv("Q72_HELPER_STDERR", a.err.c_str(), 1);
    ::setenv("Q72_HELPER_RC", std::to_string(a.rc).c_str(), 1);
  }
  // Arguments of each helper call after the helper prefix.
  std::vector<std::vector<std::string>> helper_calls() {
    std::vector<std::vector<std::string>> out;
    // No log file means that the helper has not run, which gives an empty list and not a read
    // error.
    std::istringstream in(fs::exists(calls_dir_ / "helper.log") ? read_file(calls_dir_ / "helper.log") : "");
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      size_t start = 0;
      while (true) {
        // The log has one line per call with its fields separated by the byte 0x1f, so paths with
        // spaces and lists with commas stay whole. Two separators in a row give an empty argument,
        // and so does one at the end of the line; the tests for an empty "--conf" and an empty
        // split list depend on this. An argument must not contain a newline.
        const size_t sep = line.find('\x1f', start);
        args.push_back(line.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 1;
      }
      // Skipping two fields requires that a line has at least those two. For example, the fields
      // call, --q72-root-helper, killswitch, --enable become {"killswitch", "--enable"}.
      out.emplace_back(args.begin() + 2, args.end());  // "call", "--q72-root-helper"
    }
    return out;
  }
  // Clears both records, the helper's and that of the fake commands. It is called after the setup
  // and right before the switch, so that the counts cover the switch alone.
  void forget_calls() {
    fs::remove(calls_dir_ / "helper.log");
    clear_fakebin_calls();
  }
  fs::path profile() const { return config_dir() / "q72wg0.conf"; }

 private:
  TempDir calls_dir_;
};

TEST_F(TunnelSwitchesTest, HelperResultReading) {
  struct Case {
    std::string out;
    int rc;
    bool ok;
  };
  // The exit code must be 0, and a non-empty object must also hold "ok" as the JSON boolean true;
  // 1 and "true" do not count. Empty output, {}, arrays, null, plain strings and text that does
  // not parse say nothing either way, so the exit code decides alone.
  const std::vector<Case> cases = {
      {"", 0, true},
      {"{}", 0, true},
      {"{\"ok\": true, \"mtu\": 1280}", 0, true},
      {"not json", 0, true},
      {"[1, 2]", 0, true},
      {"null", 0, true},
      {"\"text\"", 0, true},
      {"log line\n{\"ok\": false}", 0, true},  // not one document: no result
      {"{\"ok\": true}\ntrailing", 0, true},
      {"{\"ok\": false, \"error\": \"x\"}", 0, false},
      {"{\"active\": true}", 0, false},
      {"{\"ok\": 1}", 0, false},
      {"{\"ok\": \"true\"}", 0, false},
      {"{\"ok\": true}", 1, false},
      {"", 126, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q72::wireguard_run_succeeded(c.rc, q72::parse_helper_result(c.out)), c.ok) << c.out << " rc=" << c.rc;
  }
}

TEST_F(TunnelSwitchesTest, TunnelOutcomes) {
  // The time limit shows up as exit code 124 with this text on standard error, so the switch
  // treats it like another failed run and quotes the text as the detail.
  const std::string timeout_text = "Zaman aşımı (35 sn): q72 --q72-root-helper wireguard";
  struct Case {
    const char* what;
    bool enable;
    bool believed_before;
    Answer helper;
    bool ok;
    std::string message;
    bool active_after;
    bool saved_and_notified;  // beyond the runner's own notification
  };
  // On success the MTU comes from the helper's result, or from the current setting of 1420 if the
  // result has none, and a missing or empty endpoint is left out of the message. On failure the
  // detail is the first non-empty one of the result's "error", standard error and standard output,
  // and then "Bilinmeyen hata". A failed start marks the tunnel as down even if it was believed
  // up, while a failed stop changes nothing.
  const std::vector<Case> cases = {
      {"up, full result", true, false,
       {R"({"ok": true, "active": true, "interface": "q72wg0", "mtu": 1280, "endpoint": "192.0.2.10:51820", "wg_ip": "10.8.0.2", "logs": []})"},
       true,
       "WireGuard çekirdek tüneli (q72wg0, MTU=1280 • Uç Nokta: 192.0.2.10:51820) aktif edildi (E-Posta portları "
       "doğrudan geçişte).",
       true, true},
      {"up, helper printed nothing", true, false, {}, true,
       "WireGuard çekirdek tüneli (q72wg0, MTU=1420) aktif edildi (E-Posta portları doğrudan geçişte).", true, true},
      {"up, empty endpoint", true, false, {R"({"ok": true, "endpoint": ""})"}, true,
       "WireGuard çekirdek tüneli (q72wg0, MTU=1420) aktif edildi (E-Posta portları doğrudan geçişte).", true, true},
      {"up, output that is not JSON", true, false, {"Traceback?"}, true,
       "WireGuard çekirdek tüneli (q72wg0, MTU=1420) aktif edildi (E-Posta portları doğrudan geçişte).", true, true},
      {"down", false, true, {R"({"ok": true, "active": false})"}, true,
       "WireGuard çekirdek tüneli (q72wg0, MTU=1420) kapatıldı.", false, true},
      {"up, helper says no", true, true, {R"({"ok": false, "error": "El sıkışma yok", "logs": []})", "warn", 0}, false,
       "WireGuard işlemi tamamlanamadı (Kod: 0).\nDetay: El sıkışma yok", false, true},
      {"up, no ok and no error: the line itself", true, false, {R"({"active": true})"}, false,
       "WireGuard işlemi tamamlanamadı (Kod: 0).\nDetay: {\"active\": true}", false, true},
      {"up, empty error falls back to stderr", true, false, {R"({"ok": false, "error": ""})", "stderr text", 0}, false,
       "WireGuard işlemi tamamlanamadı (Kod: 0).\nDetay: stderr text", false, true},
      {"up, ok with a failing exit code", true, false, {R"({"ok": true})", "", 3}, false,
       "WireGuard işlemi tamamlanamadı (Kod: 3).\nDetay: {\"ok\": true}", false, true},
      {"up, elevation dismissed", true, false, {"", "Request dismissed", 126}, false,
       "WireGuard işlemi tamamlanamadı (Kod: 126).\nDetay: Request dismissed", false, true},
      {"up, timed out", true, true, {"", timeout_text, 124}, false,
       "WireGuard işlemi tamamlanamadı (Kod: 124).\nDetay: " + timeout_text, false, true},
      {"up, silent failure", true, false, {"", "", 1}, false,
       "WireGuard işlemi tamamlanamadı (Kod: 1).\nDetay: Bilinmeyen hata", false, true},
      {"down fails: the belief stays", false, true, {"", "boom", 2}, false,
       "WireGuard işlemi tamamlanamadı (Kod: 2).\nDetay: boom", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = make_service();
    write_file(profile(), VALID_PROFILE);
    // The earlier state goes into both the running control and the saved settings. Without the
    // save, the case of the failed stop would have no stored value that the switch could be seen
    // to leave alone.
    owners(*svc).tunnel().set_wireguard_active(c.believed_before);
    owners(*svc).config().set("wireguard_enabled", c.believed_before);
    owners(*svc).config().save();
    forget_calls();
    answer(c.helper);
    // Read after the setup, so that notifications caused by preparing the settings are not
    // counted.
    const int before = notified();

    const auto res = svc->toggle_wireguard(c.enable);
    EXPECT_EQ(res.ok, c.ok);
    EXPECT_EQ(res.message, c.message);
    EXPECT_EQ(owners(*svc).tunnel().wireguard_active(), c.active_after);
    // Where nothing is to be saved, the file must still hold the value written during the setup.
    EXPECT_EQ(saved_config()["wireguard_enabled"], c.saved_and_notified ? c.active_after : c.believed_before);
    // The runner notifies once for the logged helper run, whatever its outcome. The second
    // notification comes from the switch and goes together with saving the new state.
    EXPECT_EQ(notified() - before, c.saved_and_notified ? 2 : 1);
    EXPECT_EQ(fakebin_calls("resolvectl").size(), c.ok ? 1u : 0u) << "the DNS cache is flushed after a success only";

    const std::vector<std::string> want = {"wireguard", "--wg-action", c.enable ? "up" : "down", "--mtu", "1420",
                                           "--conf", profile().string(), "--split-ips", DEFAULT_SPLIT};
    ASSERT_EQ(helper_calls().size(), 1u);
    EXPECT_EQ(helper_calls()[0], want);
    const auto logs = svc->command_logs_snapshot();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0].action_name, c.enable ? "WireGuard Tünel (UP)" : "WireGuard Tünel (DOWN)");
  }
}

TEST_F(TunnelSwitchesTest, TunnelCommandLineChoices) {
  auto svc = make_service();
  // This silent success serves both switches below.
  answer({});

  // Disabling never provisions; with no stored file "--conf" is followed by
  // an empty argument. The MTU goes as stored, unclamped.
  fs::remove(profile());
  owners(*svc).host_network().set_current_mtu(9000);
  forget_calls();
  EXPECT_TRUE(svc->toggle_wireguard(false).ok);
  ASSERT_EQ(helper_calls().size(), 1u);
  EXPECT_EQ(helper_calls()[0], (std::vector<std::string>{"wireguard", "--wg-action", "down", "--mtu", "9000",
                                                         "--conf", "", "--split-ips", DEFAULT_SPLIT}));

  // A custom file is passed unchanged and no validity test is made (the
  // stored profile is unusable, yet nothing is provisioned).
  write_file(profile(), "");
  // The new list has a duplicate and an IPv6 range, and both reach the helper unchanged, in the
  // stored order.
  owners(*svc).config().set("split_tunnel_ips", nlohmann::ordered_json::array({"1.2.3.4", "1.2.3.4", "fd00::/8"}));
  forget_calls();
  // The space in the path shows that it travels as one argument. The test does not create this
  // file, so the switch must not require it to exist.
  EXPECT_TRUE(svc->toggle_wireguard(true, "/tmp/other profile.conf").ok);
  ASSERT_EQ(helper_calls().size(), 1u);
  EXPECT_EQ(helper_calls()[0], (std::vector<std::string>{"wireguard", "--wg-action", "up", "--mtu", "9000", "--conf",
                                                         "/tmp/other profile.conf", "--split-ips",
                                                         "1.2.3.4,1.2.3.4,fd00::/8"}));
  // Provisioning would have put a profile into the stored file, so finding it still empty shows
  // that this step did not run.
  EXPECT_EQ(read_file(profile()), "");
}

TEST_F(TunnelSwitchesTest, UnreadableProfileStopsTheSwitchBeforeAnyProvisioning) {
  auto svc = make_service();
  fs::remove(profile());
  // A folder fails to read even for root, whom permission bits would not stop. It also differs
  // from a missing file, which can be provisioned, since here an existing entry might be
  // overwritten.
  fs::create_directory(profile());
  forget_calls();
  const auto res = svc->toggle_wireguard(true);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.message.rfind("WireGuard profili okunamadı: ", 0), 0u) << res.message;
  // The switch gives up before it reaches the runner, so there is neither a helper call nor a log
  // entry.
  EXPECT_TRUE(helper_calls().empty());
  EXPECT_TRUE(svc->command_logs_snapshot().empty());
  EXPECT_TRUE(fs::is_directory(profile()));
}

TEST_F(TunnelSwitchesTest, KillSwitchOutcomes) {
  struct Case {
    const char* what;
    bool enable;
    Answer helper;
    bool ok;
    std::string message;
  };
  // The detail is chosen differently than for the tunnel. A refusal uses its "error", then the
  // first entry in "logs" with a failing rc, then "Bilinmeyen hata", but not the raw JSON. In the
  // three-step case the rc 0 entry is passed over, the rc 4 entry gives its command and the first
  // line of its stderr, and the later rc 1 entry is ignored. Without a JSON result, the first line
  // of standard error is used, then standard output; if both are empty, the detail stays empty.
  const std::vector<Case> cases = {
      {"on", true, {R"({"ok": true, "enabled": true, "logs": []})"}, true,
       "Kill Switch (iptables sızıntı koruması) devreye alındı."},
      {"off", false, {}, true, "Kill Switch (iptables sızıntı koruması) devre dışı bırakıldı."},
      {"not JSON with exit code 0", true, {"done"}, true, "Kill Switch (iptables sızıntı koruması) devreye alındı."},
      {"the helper refused although its exit code is 0", true,
       {R"({"ok": false, "error": "Geçersiz Split Tunnel IP/CIDR: x", "logs": []})"}, false,
       "Kill Switch komutu başarısız oldu (Kod: 0).\nDetay: Geçersiz Split Tunnel IP/CIDR: x"},
      {"refused without an error text: never the line itself", false, {R"({"ok": false})"}, false,
       "Kill Switch komutu başarısız oldu (Kod: 0).\nDetay: Bilinmeyen hata"},
      {"refused without an error text: the failed step, in one line", true,
       {R"({"ok": false, "enabled": false, "logs": [{"cmd": "iptables -N Q72_KILLSWITCH", "rc": 0, "stdout": "", "stderr": ""}, )"
        R"({"cmd": "iptables -I OUTPUT 1 -j Q72_KILLSWITCH", "rc": 4, "stdout": "", "stderr": "iptables: Resource problem.\nTry again"}, )"
        R"({"cmd": "iptables -w 5 -X Q72_KILLSWITCH", "rc": 1, "stdout": "", "stderr": "later"}]})"},
       false,
       "Kill Switch komutu başarısız oldu (Kod: 0).\nDetay: iptables -I OUTPUT 1 -j Q72_KILLSWITCH: iptables: Resource problem."},
      {"a multi-line error: its first line", true, {"", "Error executing command as another user\nRequest dismissed", 126},
       false, "Kill Switch komutu başarısız oldu (Kod: 126).\nDetay: Error executing command as another user"},
      {"failure with stderr", true, {"out", "iptables: Permission denied", 4}, false,
       "Kill Switch komutu başarısız oldu (Kod: 4).\nDetay: iptables: Permission denied"},
      {"failure without stderr uses stdout", true, {"only stdout", "", 1}, false,
       "Kill Switch komutu başarısız oldu (Kod: 1).\nDetay: only stdout"},
      {"silent failure", false, {"", "", 1}, false, "Kill Switch komutu başarısız oldu (Kod: 1).\nDetay: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = make_service();
    // Starting from the opposite state makes both outcomes visible: a success has to flip the flag
    // and a failure has to leave it.
    const bool before_flag = !c.enable;
    owners(*svc).tunnel().set_killswitch_active(before_flag);
    owners(*svc).config().set("killswitch_enabled", before_flag);
    owners(*svc).config().save();
    forget_calls();
    answer(c.helper);
    const int before = notified();

    const auto res = svc->toggle_killswitch(c.enable);
    EXPECT_EQ(res.ok, c.ok);
    EXPECT_EQ(res.message, c.message);
    // A failure keeps the earlier state in both directions, unlike a failed tunnel start, which is
    // recorded as down. A kill switch that could not be turned off is therefore still shown as on.
    const bool after = c.ok ? c.enable : before_flag;
    EXPECT_EQ(owners(*svc).tunnel().killswitch_active(), after);
    EXPECT_EQ(saved_config()["killswitch_enabled"], after);
    EXPECT_EQ(notified() - before, c.ok ? 2 : 1);
    EXPECT_TRUE(fakebin_calls("resolvectl").empty()) << "no DNS flush for the kill switch";
    ASSERT_EQ(helper_calls().size(), 1u);
    // The kill switch gets neither a profile path nor an MTU, so no profile has to be stored for
    // this test.
    EXPECT_EQ(helper_calls()[0], (std::vector<std::string>{"killswitch", c.enable ? "--enable" : "--disable",
                                                           "--split-ips", DEFAULT_SPLIT}));
    EXPECT_EQ(svc->command_logs_snapshot()[0].action_name, c.enable ? "Kill Switch (AÇ)" : "Kill Switch (KAPAT)");
  }
}

TEST_F(TunnelSwitchesTest, SplitListFromTheSettings) {
  auto svc = make_service();
  answer({});
  struct Case {
    const char* what;
    // An absent key and an empty list are different settings: the first gives the default ranges,
    // the second passes an empty argument.
    std::optional<nlohmann::ordered_json> value;  // nullopt: key removed
    std::string arg;
  };
  const std::vector<Case> cases = {
      {"key absent: the defaults", std::nullopt, DEFAULT_SPLIT},
      {"empty list: an empty argument", nlohmann::ordered_json::array(), ""},
      {"stored order, duplicates kept", nlohmann::ordered_json::array({"9.9.9.9", "1.1.1.1/32", "9.9.9.9"}),
       "9.9.9.9,1.1.1.1/32,9.9.9.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value) {
      owners(*svc).config().set("split_tunnel_ips", *c.value);
    } else {
      // Storing a value cannot make the key absent, so it is erased from the settings document
      // itself.
      owners(*svc).config().edit([](q72::Json& d) { d.erase("split_tunnel_ips"); });
    }
    forget_calls();
    // The kill switch is already on from the second round onwards, and the helper must still be
    // called each time. A switch that skipped a request for its current state would fail the next
    // check.
    EXPECT_TRUE(svc->toggle_killswitch(true).ok);
    ASSERT_EQ(helper_calls().size(), 1u);
    // The split list is the last argument of this command, so back() finds it. For the empty list
    // this works because helper_calls() keeps an empty field at the end of a line.
    EXPECT_EQ(helper_calls()[0].back(), c.arg);
  }
}

}  // namespace
}  // namespace q72test
