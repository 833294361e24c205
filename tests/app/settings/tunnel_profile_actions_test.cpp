// The tunnel card: the status line over every state of the stored profile,
// the import of the user's own file, and WARP provisioning against the
// scripted registration server.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/shell/async_button_worker.h"
#include "engine/service/service.h"
#include "tests/app/settings/settings_fixture.h"
#include "tests/engine/vpn/warp_api_fixture.h"

using namespace std::chrono_literals;

namespace q72test {
namespace {

namespace fs = std::filesystem;
using Kind = MessageBoxCatcher::Kind;

// The warning text and its look go together, as do the text from profile_line() and VALID_STYLE.
// The cases compare both, so a line with the right words in the wrong colour fails.
const std::string NO_PROFILE_TEXT =
    "⚠ Henüz aktif WireGuard sunucu profili yok. Ücretsiz Cloudflare WARP oluşturabilir veya .conf dosyası "
    "yükleyebilirsiniz.";
const std::string NO_PROFILE_STYLE =
    "font-size: 12px; font-weight: 700; color: #FBBF24; background-color: #2C2418; border: 1px solid #B45309; "
    "border-radius: 8px; padding: 8px 12px;";
const std::string VALID_STYLE =
    "font-size: 12px; font-weight: 700; color: #34D399; background-color: #1B2B22; border: 1px solid #2E8B57; "
    "border-radius: 8px; padding: 8px 12px;";

// Builds the line expected for a usable profile from its three variable parts. Spaces and bullets
// must match the page's own text exactly, because the result is compared as a whole.
std::string profile_line(const std::string& kind, const std::string& address, const std::string& endpoint) {
  return "✔ Aktif Profil: " + kind + "  •  Tünel IP: " + address + "  •  Uç Nokta: " + endpoint +
         "  (E-Posta ve SSH/cPanel portları doğrudan geçer)";
}

// Replaces whatever is at `p` (a file or a folder) by what `make` puts there.
void replace_entry(const fs::path& p, const std::function<void()>& make) {
  // remove_all accepts a file, a pipe, a full folder or nothing at all, so no check of what is
  // there is needed.
  fs::remove_all(p);
  make();
}

class TunnelCardTest : public SettingsFixture {
 protected:
  std::string line(q72::SettingsPage& page) { return page.lbl_wg_profile_status()->text().toStdString(); }
  std::string style(q72::SettingsPage& page) { return page.lbl_wg_profile_status()->styleSheet().toStdString(); }
};

TEST_F(TunnelCardTest, StatusLineDescribesTheStoredProfileAndNeverFails) {
  auto svc = make_service();
  q72::MainWindow w(*svc);
  q72::SettingsPage& page = page_of(w);
  // Nothing has been written by the test yet. What the service leaves at its start has to count as
  // no profile.
  EXPECT_EQ(line(page), NO_PROFILE_TEXT) << "the template written at start is no usable profile";
  EXPECT_EQ(style(page), NO_PROFILE_STYLE);

  struct Case {
    const char* name;
    // Run inside the loop, not when the table is built, so each case creates its file just before
    // it is checked.
    std::function<void()> make;
    std::string text;
    std::string style;
  };
  const fs::path p = profile_file();
  const std::vector<Case> cases = {
      {"custom server", [&] { write_file(p, usable_profile()); },
       profile_line("Özel WireGuard Sunucusu", "10.8.0.2/24", "vpn.example.net:51820"), VALID_STYLE},
      {"first address of several, WARP by its comment",
       [&] { write_file(p, "# Cloudflare WARP\n" + usable_profile("162.159.193.10:2408", " 172.16.0.2/32 , fd01::2/128")); },
       profile_line("Cloudflare WARP", "172.16.0.2/32", "162.159.193.10:2408"), VALID_STYLE},
      {"markup stays text", [&] { write_file(p, usable_profile("<b>evil</b>:51820")); },
       profile_line("Özel WireGuard Sunucusu", "10.8.0.2/24", "<b>evil</b>:51820"), VALID_STYLE},
      {"keys too short", [&] { write_file(p, "PrivateKey = x\nPublicKey = y\nEndpoint = z:1\nAddress = 10.0.0.2\n"); },
       NO_PROFILE_TEXT, NO_PROFILE_STYLE},
      {"missing", [&] { fs::remove_all(p); }, NO_PROFILE_TEXT, NO_PROFILE_STYLE},
      {"a folder in its place", [&] { replace_entry(p, [&] { fs::create_directory(p); }); }, NO_PROFILE_TEXT,
       NO_PROFILE_STYLE},
      {"a pipe in its place", [&] { replace_entry(p, [&] { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }); },
       NO_PROFILE_TEXT, NO_PROFILE_STYLE},
      {"too big to be a profile", [&] { write_file(p, usable_profile() + std::string(2u << 20, '#')); },
       NO_PROFILE_TEXT, NO_PROFILE_STYLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From the look of the other kind, so both text and style must be set.
    page.lbl_wg_profile_status()->setText("?");
    page.lbl_wg_profile_status()->setStyleSheet("");
    // Clears what the last case left. After the pipe case, write_file() would otherwise open a
    // pipe that nobody reads, and after the folder case a path that cannot be written as a file.
    fs::remove_all(p);
    c.make();
    // Selecting the page refreshes the line.
    w.switch_page(q72::PageIndex::Settings);
    EXPECT_EQ(line(page), c.text);
    EXPECT_EQ(style(page), c.style);
    // Leaves the page so that the next case's switch to it is a change of page again.
    w.switch_page(q72::PageIndex::Dashboard);
  }
}

TEST_F(TunnelCardTest, ImportReplacesTheProfileOnlyWithAUsableOne) {
  auto svc = make_service();
  q72::MainWindow w(*svc);
  q72::SettingsPage& page = page_of(w);
  const fs::path p = profile_file();
  write_file(p, usable_profile("old.example.net:51820"));
  // The file was written behind the page's back, so the line has to be refreshed by hand. The
  // ASSERT below makes sure that the later comparisons start from the old profile.
  page.refresh_wg_profile_label();
  const std::string old_line = profile_line("Özel WireGuard Sunucusu", "10.8.0.2/24", "old.example.net:51820");
  ASSERT_EQ(line(page), old_line);

  TempDir src;
  write_file(src / "new.conf", usable_profile("new.example.net:51820", "10.9.0.2/32"));
  // Has all four field names, but just as words in a comment. A search for the words alone would
  // accept this file.
  write_file(src / "words.conf", "# privatekey publickey endpoint address\n");
  write_file(src / "short_keys.conf", "PrivateKey = x\nPublicKey = y\nEndpoint = z:1\nAddress = 10.0.0.2\n");
  fs::create_directory(src / "folder.conf");
  // No process writes to this pipe, so an import that simply opened and read it would wait
  // forever.
  ASSERT_EQ(::mkfifo((src / "pipe.conf").c_str(), 0600), 0);
  const std::string invalid_fields =
      "Dosyada geçerli [Interface] (PrivateKey, Address) ve [Peer] (PublicKey, Endpoint) alanları yok.";

  struct Case {
    const char* name;
    std::string chosen;
    // Empty when no box may appear, as after a cancelled dialog.
    std::optional<MessageBoxCatcher::Box> box;  // text: how it starts
    std::string line_after;
  };
  // The usable profile comes last because the import replaces the stored one, and the cases before
  // it expect the old line to be still there.
  const std::vector<Case> cases = {
      {"cancelled", "", std::nullopt, old_line},
      {"words but no usable profile", (src / "words.conf").string(),
       MessageBoxCatcher::Box{"Geçersiz Profil", invalid_fields, Kind::warning}, old_line},
      {"keys too short", (src / "short_keys.conf").string(),
       MessageBoxCatcher::Box{"Geçersiz Profil", invalid_fields, Kind::warning}, old_line},
      {"a folder", (src / "folder.conf").string(),
       MessageBoxCatcher::Box{"Geçersiz Profil", "WireGuard yapılandırma dosyası okunamadı: ", Kind::warning},
       old_line},
      {"a pipe, which cannot be read as a file", (src / "pipe.conf").string(),
       MessageBoxCatcher::Box{"Geçersiz Profil", "WireGuard yapılandırma dosyası okunamadı: ", Kind::warning},
       old_line},
      {"gone meanwhile", (src / "gone.conf").string(),
       MessageBoxCatcher::Box{"Geçersiz Profil", "Seçilen WireGuard yapılandırma dosyası bulunamadı.", Kind::warning},
       old_line},
      {"a usable profile", (src / "new.conf").string(),
       MessageBoxCatcher::Box{"WireGuard Profili Yüklendi",
                              "WireGuard profili başarıyla içe aktarıldı.\nTür: Özel WireGuard Sunucusu • Uç Nokta: "
                              "new.example.net:51820",
                              Kind::information},
       profile_line("Özel WireGuard Sunucusu", "10.9.0.2/32", "new.example.net:51820")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = read_file(p);
    int asked = 0;
    // Replaces the file dialog and counts its calls, so a click that asked twice or not at all is
    // noticed. A new one is set in each pass, since it refers to that pass's variables.
    page.choose_profile_file = [&] {
      ++asked;
      return QString::fromStdString(c.chosen);
    };
    MessageBoxCatcher boxes;
    page.btn_wg_import()->click();
    EXPECT_EQ(asked, 1);
    // Pumps events until the box shows up, so the test does not depend on the import finishing
    // within the click. A cancelled dialog gives nothing to wait for.
    if (c.box) {
      ASSERT_TRUE(process_until([&] { return !boxes.boxes.empty(); }));
    }
    // One more round of events, so that a late box or a late change of the line is seen by the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(line(page), c.line_after);
    EXPECT_TRUE(page.btn_wg_import()->isEnabled());
    if (!c.box) {
      EXPECT_TRUE(boxes.boxes.empty());
      EXPECT_EQ(read_file(p), before);
      continue;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, c.box->title);
    // rfind with position 0 finds the text only at the very start, which makes this a prefix test.
    // The message for an unreadable file goes on after the colon, and the table leaves that part
    // open.
    EXPECT_EQ(boxes.boxes[0].text.rfind(c.box->text, 0), 0u) << boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[0].kind, c.box->kind);
    if (c.box->kind == Kind::warning) {
      EXPECT_EQ(read_file(p), before) << "the old profile stays, byte for byte";
    }
  }
  // The stored profile now equals the imported file byte for byte, so the import copies it and
  // does not rewrite it.
  EXPECT_EQ(read_file(p), usable_profile("new.example.net:51820", "10.9.0.2/32"));
}

// ---- WARP provisioning --------------------------------------------------------

const std::string PEER = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
const std::string GOOD_BODY =
    R"({"id": "x", "config": {"interface": {"addresses": {"v4": "172.16.0.9", "v6": "fd01::9"}},)"
    R"( "peers": [{"public_key": ")" + PEER + R"(", "endpoint": {"v4": "162.159.193.10:2408"}}]}})";

// Puts the scripted server on top of the card's fixture, so these tests have both server_ and the
// line() helper.
class WarpButtonTest : public WarpApiFixture<TunnelCardTest> {};

TEST_F(WarpButtonTest, ProvisioningShowsBusyThenTheNewProfileOrTheFailure) {
  auto svc = make_service();
  q72::MainWindow w(*svc);
  q72::SettingsPage& page = page_of(w);
  QPushButton* btn = page.btn_warp_gen();
  struct Case {
    const char* name;
    HttpsAnswer reply;
    MessageBoxCatcher::Box box;  // text: how it starts
    std::string line_after;
  };
  const std::string warp_line = profile_line("Cloudflare WARP", "172.16.0.9/32", "162.159.193.10:2408");
  // The order matters: the refused case expects the WARP line that the registered case before it
  // produced, which shows that a failed registration leaves the stored profile alone.
  const std::vector<Case> cases = {
      {"registered", json_answer(200, GOOD_BODY),
       {"Tamamlandı — Cloudflare WARP Profili",
        "Cloudflare WARP şifreli WireGuard profili oluşturuldu.\nAdres: 172.16.0.9/32 • Uç Nokta: 162.159.193.10:2408",
        Kind::information},
       warp_line},
      {"refused by the service", json_answer(503, "busy"),
       {"Uyarı — Cloudflare WARP Profili", "Cloudflare WARP API yanıt hatası (HTTP 503): busy", Kind::warning},
       warp_line},  // the profile made before stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer must be set before the click, because the worker may contact the server at once.
    server_->answer_all(c.reply);
    MessageBoxCatcher boxes;
    btn->click();
    // Checked without pumping events in between, so the busy look must be set within the click
    // itself and not when the worker reports.
    EXPECT_FALSE(btn->isEnabled());
    EXPECT_EQ(btn->text(), QString::fromUtf8("⏳ WARP Profili Oluşturuluyor..."));
    ASSERT_EQ(w.running_actions().size(), 1u);
    EXPECT_EQ(w.running_actions()[0], QString::fromUtf8("Cloudflare WARP Profili"));
    btn->click();  // a disabled button starts nothing
    EXPECT_EQ(w.running_actions().size(), 1u);

    // The worker's result reaches the page through the event loop, so events must be processed
    // while waiting. When the box is there, the checks below expect the button, the line and the
    // list of running actions to be settled already.
    ASSERT_TRUE(process_until([&] { return !boxes.boxes.empty(); }, 60s));
    EXPECT_TRUE(w.running_actions().empty());
    EXPECT_TRUE(btn->isEnabled()) << "restored before the box";
    EXPECT_EQ(btn->text(), QString::fromUtf8("⚡ Ücretsiz WARP VPN Profili Oluştur / Yenile"));
    EXPECT_EQ(line(page), c.line_after);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, c.box.title);
    EXPECT_EQ(boxes.boxes[0].text, c.box.text);
    EXPECT_EQ(boxes.boxes[0].kind, c.box.kind);
    // Also proves that the second click above sent nothing. The record is cleared afterwards so
    // that the next case counts from zero.
    EXPECT_EQ(server_->requests().size(), 1u) << "one registration per click";
    server_->clear_requests();
  }
  // Each finished worker goes once its thread has ended.
  ASSERT_TRUE(process_until([&] { return w.findChildren<q72::AsyncButtonWorker*>().isEmpty(); }, 5s));
}

TEST_F(WarpButtonTest, ClosingTheWindowDuringProvisioningWaitsForTheWorker) {
  auto svc = make_service();
  server_->answer_all(json_answer(200, GOOD_BODY));
  {
    q72::MainWindow w(*svc);
    page_of(w).btn_warp_gen()->click();
    // Without a running worker the block would end quietly and the test would prove nothing, so it
    // stops here if none was started.
    ASSERT_EQ(w.running_actions().size(), 1u);
    // The window goes while the worker talks to the server: destroying a
    // running thread would abort the process.
  }
  // The service outlives the window and can still be asked. No events were processed since the
  // click, so a valid profile here means that closing the window waited for the worker to write
  // it.
  EXPECT_TRUE(svc->get_wireguard_profile_info().is_valid()) << "the worker finished its provisioning";
  QCoreApplication::processEvents();  // its result finds no page: nothing happens
}

}  // namespace
}  // namespace q72test
