// The rules page's list editing in the window: what each add and remove
// does to the settings, the filter, the hosts export and the display, with
// the real resolver answering kdig in the sandbox.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "app/pages/rules_page.h"
#include "common/text_util.h"
#include "tests/app/pages/pages_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;
using q72::RulesPage;

// Follows one click on the page through everything it changes: the stored list, the saved
// settings, the running resolver's answer, the hosts file and the text on show. The service and
// the window are made on the first svc() or page(), so config_json and the helper command must be
// set before that. Counts and lists are read once before a change and compared with that, because
// the shipped rules and stored defaults are part of them.
std::vector<std::string> items(const QListWidget& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A failed ASSERT leaves only this helper, not the test that called it, and needs a function that
// returns void. The exact match keeps names apart that differ only in case.
void select_item(QListWidget& list, const std::string& text) {
  const auto found = list.findItems(QString::fromStdString(text), Qt::MatchExactly);
  ASSERT_FALSE(found.isEmpty()) << text;
  list.setCurrentItem(found.first());
}

// Builds the whole label with the program's own grouping function, so a comparison with it checks
// the number and the wording but not which separator is used.
std::string summary_for(long long count) {
  return "★ AdGuard DNS + Quorbenfeld Veritabanı: " + q72::group_thousands(count) + " Aktif Kural";
}

class RulesPageTest : public PagesTest {
 protected:
  // The first call makes the service and the window, so the settings are fixed from here on.
  RulesPage& page() { return *window().rules_page(); }
};

// kdig's answer addresses for the name, through the engine's resolver.
std::string resolve(const std::string& name) {
  // +short prints just the addresses, one to a line, which is why the expected answers end in a
  // newline. With no retry, a query that gets no answer gives up after 3 seconds.
  return run_ok({"kdig", "@127.0.0.1", "-p", "5354", "+short", "+time=3", "+retry=0", name, "A"});
}

TEST_F(RulesPageTest, BlockListEntryReachesTheFilterTheHostsExportAndTheCount) {
  expect_turkish_locale();
  TempDir certs;
  const TestCa ca = make_test_ca(certs.path());
  // The peer's certificate comes from this test CA, so the CA file is set before the servers start
  // and connect to it.
  set_ssl_cert_file(ca);
  DnsdistPeer doh(ca);  // 1.1.1.1 answers every forwarded name with 93.184.216.34
  root_helper_cmd = guard_cmd({"ready"});
  config_json = R"({"schema_version": 4, "enabled": true, "dns_profile": "CLOUDFLARE_QUAD9_FAILOVER"})";
  svc().start_background_servers();
  // The queries below are sent without a retry, so none may go out before the servers answer.
  ASSERT_TRUE(svc().wait_for_servers(5s));
  ASSERT_TRUE(owners(svc()).protection().is_running());
  EXPECT_EQ(resolve("ads.example.com"), "93.184.216.34\n") << "not blocked before";

  // The number of shipped rules isn't fixed here. Later checks use this one as their base: count +
  // 1 after an add, count again once both added names are gone.
  const long long count = owners(svc()).filter_engine().rules_count();
  ASSERT_GE(count, 1000) << "the shipped rules, so the count is grouped";
  EXPECT_EQ(page().lbl_rules_summary()->text().toStdString(), summary_for(count));
  const auto hosts = owners(svc()).filter_engine().paths().hosts_export;
  EXPECT_EQ(hosts.filename(), "q72-blocklist.hosts");

  // The blanks and capitals must be gone in all the places checked below, as each of them is
  // searched for the exact text ads.example.com.
  page().txt_black_domain()->setText(" Ads.Example.COM ");
  button(page().txt_black_domain()->parentWidget(), "Ekle")->click();
  EXPECT_TRUE(contains(saved_config()["blacklist"].get<std::vector<std::string>>(), "ads.example.com"));
  EXPECT_EQ(page().txt_black_domain()->text(), "");
  EXPECT_TRUE(contains(items(*page().list_black()), "ads.example.com"));
  EXPECT_EQ(resolve("ads.example.com"), "0.0.0.0\n");
  EXPECT_NE(read_file(hosts).find("0.0.0.0 ads.example.com\n"), std::string::npos);
  EXPECT_EQ(page().lbl_rules_summary()->text().toStdString(), summary_for(count + 1));
  // The expected label comes from the program's own grouping, so the comma is looked for
  // separately.
  EXPECT_NE(page().lbl_rules_summary()->text().indexOf(','), -1) << "',' groups, whatever the locale says";

  // Typed in Turkish letters, blocked as the system's queries ask for it.
  page().txt_black_domain()->setText(QString::fromUtf8("Büyük.Example"));
  button(page().txt_black_domain()->parentWidget(), "Ekle")->click();
  EXPECT_TRUE(contains(items(*page().list_black()), "xn--byk-hoab.example"));
  // Asks for a name below the entry, so blocking a domain covers its subdomains too. The hosts
  // file is checked for the entry itself.
  EXPECT_EQ(resolve("reklam.xn--byk-hoab.example"), "0.0.0.0\n");
  EXPECT_NE(read_file(hosts).find("0.0.0.0 xn--byk-hoab.example\n"), std::string::npos);
  // Taken out again before the last checks, which expect the count the test began with.
  select_item(*page().list_black(), "xn--byk-hoab.example");
  button(page().list_black()->parentWidget(), "Seçili Kuralı Kaldır")->click();

  select_item(*page().list_black(), "ads.example.com");
  button(page().list_black()->parentWidget(), "Seçili Kuralı Kaldır")->click();
  EXPECT_FALSE(contains(saved_config()["blacklist"].get<std::vector<std::string>>(), "ads.example.com"));
  EXPECT_FALSE(contains(items(*page().list_black()), "ads.example.com"));
  // The real address must be back at once, so neither the rule nor an earlier blocked answer may
  // linger.
  EXPECT_EQ(resolve("ads.example.com"), "93.184.216.34\n");
  EXPECT_EQ(read_file(hosts).find("ads.example.com"), std::string::npos);
  EXPECT_EQ(page().lbl_rules_summary()->text().toStdString(), summary_for(count));
  // The DNS peer and the certificate folder are locals and go when this body ends, while the
  // fixture drops the service only afterwards. So the servers are stopped while both still exist.
  svc().stop_background_servers();
}

TEST_F(RulesPageTest, AllowListKeepsNamesOnlyAndShowsThemInCodePointOrder) {
  // Protection is off and no server is started, as this test looks only at the list and its
  // display. The capital Z and the small b make sorted and stored order differ.
  config_json = R"({"schema_version": 4, "enabled": false, "whitelist": ["Zeta.example", "beta.example"]})";
  MessageBoxCatcher boxes;
  QListWidget& list = *page().list_white();
  QLineEdit& input = *page().txt_white_domain();
  QPushButton* add = button(input.parentWidget(), "Ekle");
  const auto before = stored("whitelist");

  // A capital I stays an i here: the Turkish locale's rule would make it ı.
  input.setText("  WWW.Ilbank.Example ");
  add->click();
  // A new entry goes to the end of the stored list, so back() is the one just added.
  auto now = stored("whitelist");
  ASSERT_EQ(now.size(), before.size() + 1);
  EXPECT_EQ(now.back(), "www.ilbank.example");
  EXPECT_EQ(input.text(), "");
  EXPECT_TRUE(boxes.boxes.empty());

  input.setText("www.ilbank.example");
  add->click();
  // `now` still holds the list after the first add, so an equal size means that the second click
  // stored nothing.
  EXPECT_EQ(stored("whitelist").size(), now.size()) << "already listed";
  EXPECT_EQ(input.text(), "www.ilbank.example") << "the typed text stays";
  EXPECT_TRUE(boxes.boxes.empty());

  // Two words, a control character and a web address, one box each, so boxes[2] below belongs to
  // the web address. The escape \x07 ends at the dot, which is no hex digit.
  for (const char* bad : {"iki kelime.example", "kontrol\x07.example", "https://example.net/path"}) {
    input.setText(QString::fromUtf8(bad));
    add->click();
    EXPECT_EQ(stored("whitelist").size(), now.size()) << bad;
    EXPECT_EQ(input.text(), QString::fromUtf8(bad));
  }
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.boxes[0].title, "Beyaz Liste");
  EXPECT_EQ(boxes.boxes[2].text,
            "'https://example.net/path' bir web adresi, alan adı değil. Listeye yalnızca sunucunun adı girilir "
            "(ör. example.net).");

  // Turkish letters go on as DNS carries them, and the filter knows the name.
  input.setText(QString::fromUtf8("Büyük.Example"));
  add->click();
  EXPECT_EQ(stored("whitelist").back(), "xn--byk-hoab.example");
  EXPECT_EQ(boxes.boxes.size(), 3u);
  // Read again because Büyük.Example was added since. The size check after "zeta.example" counts
  // from here.
  now = stored("whitelist");

  const auto shown = items(list);
  // std::string compares byte by byte, and for UTF-8 that is the same as code point order.
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  const auto zeta = std::find(shown.begin(), shown.end(), "Zeta.example");
  const auto beta = std::find(shown.begin(), shown.end(), "beta.example");
  ASSERT_NE(beta, shown.end());
  // A missing Zeta would be end() and fail here as well, so only beta needs a check of its own.
  EXPECT_LT(zeta, beta) << "a capital sorts before every small letter";
  EXPECT_EQ(stored("whitelist")[0], "Zeta.example") << "the stored order is not touched";

  input.setText("zeta.example");  // exact comparison: a second, lower-case entry
  add->click();
  EXPECT_EQ(stored("whitelist").size(), now.size() + 1);

  select_item(list, "Zeta.example");
  button(list.parentWidget(), "Seçili Alan Adını Kaldır")->click();
  // Of the two spellings only the selected one may go. The other was added just above.
  EXPECT_FALSE(contains(stored("whitelist"), "Zeta.example"));
  EXPECT_TRUE(contains(stored("whitelist"), "zeta.example"));
  list.setCurrentItem(nullptr);
  const auto left = stored("whitelist");
  button(list.parentWidget(), "Seçili Alan Adını Kaldır")->click();
  EXPECT_EQ(stored("whitelist"), left) << "nothing selected, nothing removed";
}

TEST_F(RulesPageTest, SplitEntriesAreCheckedBeforeAnythingIsStored) {
  // The stored defaults follow the user's entry: the display keeps that order.
  config_json = R"({"schema_version": 4, "enabled": false, "split_tunnel_ips": ["203.0.113.0/24"]})";
  MessageBoxCatcher boxes;
  QLineEdit& input = *page().txt_split_ip();
  QPushButton* add = button(input.parentWidget(), "Ekle");
  // Holds the user's entry and the defaults after it, so both are covered when the list must stay
  // the same.
  const auto before = stored("split_tunnel_ips");
  // The file's whole text is kept, so a refused entry that still altered the saved settings would
  // show.
  const std::string file_before = read_file(owners(svc()).config().file());
  // Empties the command log, so the counts below cover only what the clicks write.
  svc().clear_command_logs();

  // A part above 255, a prefix above 32, a command after an address and an empty field. Each has
  // to bring one warning and leave the stored list, the file and the display alone.
  for (const char* bad : {"300.1.1.1", "10.0.0.0/33", "1.2.3.4; reboot", ""}) {
    SCOPED_TRACE(bad);
    const size_t boxes_before = boxes.boxes.size();
    input.setText(bad);
    add->click();
    ASSERT_EQ(boxes.boxes.size(), boxes_before + 1);
    EXPECT_EQ(boxes.boxes.back().icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.boxes.back().title, "Split Tunnel");
    EXPECT_EQ(stored("split_tunnel_ips"), before);
    EXPECT_EQ(read_file(owners(svc()).config().file()), file_before) << "nothing saved";
    EXPECT_EQ(items(*page().list_split()), before);
  }
  EXPECT_TRUE(svc().command_logs_snapshot().empty());

  // Pairs of typed text and stored text: the brackets around an IPv6 address and the blanks around
  // a subnet are dropped, while "/24" stays.
  for (const auto& [typed, kept] : std::vector<std::pair<std::string, std::string>>{
           {"[2001:db8::7]", "2001:db8::7"}, {" 192.168.5.0/24 ", "192.168.5.0/24"}}) {
    input.setText(QString::fromStdString(typed));
    add->click();
    EXPECT_EQ(stored("split_tunnel_ips").back(), kept);
    EXPECT_EQ(saved_config()["split_tunnel_ips"].back(), kept);
    EXPECT_EQ(input.text(), "");
    const auto log = svc().command_logs_snapshot();
    ASSERT_FALSE(log.empty());
    // The log has its newest entry first: in the second round index 0 is the subnet's, not the
    // first address's.
    EXPECT_EQ(log[0].action_name, "Split Tunnel Eklendi");
    EXPECT_EQ(log[0].command, "echo İstisna IP/CIDR: " + kept);
    EXPECT_EQ(log[0].stdout_text, "İstisna IP/CIDR: " + kept);
  }
  auto expected = before;
  expected.push_back("2001:db8::7");
  expected.push_back("192.168.5.0/24");
  EXPECT_EQ(items(*page().list_split()), expected) << "stored order, not sorted";
  // All four boxes are from the refused entries above.
  EXPECT_EQ(boxes.boxes.size(), 4u) << "a valid entry asks nothing";

  select_item(*page().list_split(), "2001:db8::7");
  button(page().list_split()->parentWidget(), "Seçili IP İstisnasını Kaldır")->click();
  expected.erase(std::find(expected.begin(), expected.end(), "2001:db8::7"));
  EXPECT_EQ(stored("split_tunnel_ips"), expected);
  // Still the two entries written by the two adds.
  EXPECT_EQ(svc().command_logs_snapshot().size(), 2u) << "a removal logs nothing";
}

}  // namespace
}  // namespace q72test
