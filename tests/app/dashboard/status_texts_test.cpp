// The texts the refresh writes, whatever the process locale says.
#include <clocale>
#include <string>
#include <vector>

#include <QLocale>

#include <gtest/gtest.h>

#include "app/dashboard/status_texts.h"
#include "app/pages/console_page.h"

using namespace q72;

namespace {

// A Turkish locale writes 1.234,5; the window must not.
void use_turkish_locale_if_present() {
  // Qt's default locale and the C library's are separate settings, so both are switched.
  QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
  // The name of the locale differs between systems, and setlocale returns null for one that is not
  // installed. The first that works is kept; if none does, only Qt's side is Turkish.
  for (const char* name : {"tr_TR.UTF-8", "tr_TR.utf8", "tr_TR"}) {
    if (std::setlocale(LC_ALL, name)) return;
  }
}

}  // namespace

TEST(CounterTexts, NumbersAreGroupedAndFixedTheSameInAnyLocale) {
  use_turkish_locale_if_present();
  // Fields not set here keep their defaults, which must read as zeros, and as a dash for the
  // latency.
  CounterValues fresh;
  fresh.primary_ip = "1.1.1.1";
  fresh.secondary_ip = "9.9.9.9";
  fresh.rules_count = 999;
  fresh.mtu = 1420;
  CounterValues busy = fresh;
  busy.blocked_queries = 1234567;
  busy.block_percentage = 12;
  // Rounded to one decimal, 185185.3, and without the grouping commas that the query and rule
  // counts get.
  busy.data_saved_mb = 185185.26;
  // The double nearest to 23.45 lies just below it, so one decimal gives 23.4 and not 23.5.
  busy.dns_latency_ms = 23.45;
  // Exactly half way between two decimals, since .25 is exact in binary; the tie goes to the even
  // digit, 1536.2.
  busy.down_kbps = 1536.25;
  busy.up_kbps = 0.04;
  busy.total_rx_mb = 1234.5;
  busy.rules_count = 1000;
  busy.mtu = 1280;

  const struct {
    const char* what;
    CounterValues values;
    CounterTexts want;
  } cases[] = {
      {"nothing counted yet", fresh,
       {"0 (%0)", "Tasarruf: ~0.0 MB", "—", "1.1.1.1 + 9.9.9.9 (Şifreli DoH)", "↓ 0.0 KB/s • ↑ 0.0 KB/s",
        "Oturum İndirilen: 0.00 MB", "999 Kural", "WireGuard Tünel MTU: 1420 Byte", "999 Kural • MTU 1420"}},
      {"busy", busy,
       {"1,234,567 (%12)", "Tasarruf: ~185185.3 MB", "23.4 ms", "1.1.1.1 + 9.9.9.9 (Şifreli DoH)",
        "↓ 1536.2 KB/s • ↑ 0.0 KB/s", "Oturum İndirilen: 1234.50 MB", "1,000 Kural",
        "WireGuard Tünel MTU: 1280 Byte", "1,000 Kural • MTU 1280"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CounterTexts got = counter_texts(c.values);
    EXPECT_EQ(got.stat_blocked, c.want.stat_blocked);
    EXPECT_EQ(got.sub_blocked, c.want.sub_blocked);
    EXPECT_EQ(got.stat_latency, c.want.stat_latency);
    EXPECT_EQ(got.sub_latency, c.want.sub_latency);
    EXPECT_EQ(got.stat_traffic, c.want.stat_traffic);
    EXPECT_EQ(got.sub_traffic, c.want.sub_traffic);
    EXPECT_EQ(got.stat_rules, c.want.stat_rules);
    EXPECT_EQ(got.sub_rules, c.want.sub_rules);
    EXPECT_EQ(got.side_rules, c.want.side_rules);
  }
  // Both locales belong to the whole process, so they are put back for the tests that follow. The
  // checks above are EXPECTs, which do not return early, so a failed one still gets here.
  std::setlocale(LC_ALL, "C");
  QLocale::setDefault(QLocale::c());
}

TEST(ConsoleText, OneBlockPerRecordNewestFirstWithStatusOutputsAndRules) {
  const std::string rule(72, '-');
  // All three records have timestamp 0, so the single time text t0 fits every block.
  CommandExecLog ok{0, "Komut", "echo merhaba", 0, "merhaba", "", 12.0};
  CommandExecLog timed_out{0, "Uzun", "sleep 99", 124, "", "zaman aşımı\nikinci satır", 20000.5};
  CommandExecLog negative{0, "Sinyal", "x", -9, "", "", 0.0};
  const std::string t0 = ok.formatted_time();

  // No records give no text at all, not even the rule of dashes.
  EXPECT_EQ(console_text({}), "");
  EXPECT_EQ(console_text({ok}), "[" + t0 + "] [Komut] [OK] (12.0 ms)\n  $ echo merhaba\n  STDOUT: merhaba\n" + rule);
  // A non-zero exit code, negative ones included, is shown in ERR(). An empty output leaves out
  // its line, and the second line of an error text is not indented. A newline joins the blocks,
  // with none after the last rule.
  EXPECT_EQ(console_text({timed_out, negative}),
            "[" + t0 + "] [Uzun] [ERR(124)] (20000.5 ms)\n  $ sleep 99\n  STDERR: zaman aşımı\nikinci satır\n" + rule +
                "\n[" + t0 + "] [Sinyal] [ERR(-9)] (0.0 ms)\n  $ x\n" + rule);
}

TEST(HeroTexts, DescriptionsAndTunnelButtons) {
  DnsProfile p;
  p.primary_ip = "1.1.1.3";
  p.secondary_ip = "1.0.0.3";
  EXPECT_EQ(build_description_text(p, 1420), "1.1.1.3 + 1.0.0.3 Şifreli DoH  •  E-Posta Korumalı  •  Tünel MTU: 1420");
  // The flag adds a +18 part between the mail and tunnel parts; the plain description above has
  // none.
  EXPECT_EQ(hero_description_text(p, true, 1420),
            "1.1.1.3 + 1.0.0.3 Şifreli DoH  •  E-Posta Korumalı  •  +18 Engelli  •  Tünel MTU: 1420");
  EXPECT_EQ(hero_description_text(p, false, 12345),
            "1.1.1.3 + 1.0.0.3 Şifreli DoH  •  E-Posta Korumalı  •  +18 Açık  •  Tünel MTU: 12345");

  // The MTU appears in the WireGuard text only while the tunnel is on, so the first case expects
  // none despite its 1420.
  const struct {
    bool on;
    int mtu;
    const char* wg_text;
    const char* wg_name;
    const char* ks_text;
    const char* ks_name;
  } cases[] = {
      {false, 1420, "⚡ WireGuard: Kapalı", "SecondaryBtn", "• Kill Switch: Kapalı", "SecondaryBtn"},
      {true, 1280, "⚡ WireGuard: Aktif (1280)", "PrimaryBtn", "• Kill Switch: AÇIK", "WarningBtn"},
      {true, 1420, "⚡ WireGuard: Aktif (1420)", "PrimaryBtn", "• Kill Switch: AÇIK", "WarningBtn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wireguard_button_look(c.on, c.mtu).text, c.wg_text);
    EXPECT_EQ(wireguard_button_look(c.on, c.mtu).object_name, c.wg_name);
    EXPECT_EQ(killswitch_button_look(c.on).text, c.ks_text);
    EXPECT_EQ(killswitch_button_look(c.on).object_name, c.ks_name);
  }
}
