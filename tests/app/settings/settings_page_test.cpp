// The settings page as the window builds it: the widget tree with every text,
// look and metric, and the start values it takes from the settings without
// writing anything back.
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/settings/settings_page.h"
#include "engine/service/service.h"
#include "tests/app/settings/settings_fixture.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using q72::Json;

// QString converts to UTF-8 here, so the Turkish texts compare equal to the plain literals in this
// file.
std::string text_of(const QString& s) { return s.toStdString(); }

// Margins come in the order left, top, right, bottom, so a card reads "margins 18,16,18,16 spacing
// 10". The layout must not be null.
std::string metrics_of(const QLayout* l) {
  const QMargins m = l->contentsMargins();
  return "margins " + std::to_string(m.left()) + "," + std::to_string(m.top()) + "," + std::to_string(m.right()) +
         "," + std::to_string(m.bottom()) + " spacing " + std::to_string(l->spacing());
}

// One line per item of the layout, depth-first; every text, look and metric
// that the page sets.
void describe(const QLayout* layout, const std::string& indent, std::vector<std::string>& out) {
  // Only box layouts have stretch factors. For another kind of layout this is null, and the items
  // are described without one.
  const auto* box = qobject_cast<const QBoxLayout*>(layout);
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    // A factor of 0 is left out. A spacer with factor 1 therefore gives the odd looking "stretch
    // stretch 1" in the expected tree: the item's name, then its factor.
    const std::string stretch = box && box->stretch(i) ? " stretch " + std::to_string(box->stretch(i)) : "";
    // A layout item is a spacer, a nested layout or a widget, and the accessors for the other
    // kinds return null. The widget branches can thus rely on item->widget() once the first two
    // have been ruled out.
    if (item->spacerItem()) {
      out.push_back(indent + "stretch" + stretch);
    } else if (QLayout* nested = item->layout()) {
      // A nested layout is called a row whatever its direction, and its own stretch is not
      // printed.
      out.push_back(indent + "row " + metrics_of(nested));
      describe(nested, indent + "  ", out);
    } else if (auto* frame = qobject_cast<QFrame*>(item->widget()); frame && !qobject_cast<QLabel*>(frame)) {
      // QLabel derives from QFrame, so the condition above shuts labels out. Otherwise they would
      // land here and their missing layout would be dereferenced. A plain frame must have a layout
      // for the same reason.
      out.push_back(indent + "frame " + text_of(frame->objectName()) + " " + metrics_of(frame->layout()));
      describe(frame->layout(), indent + "  ", out);
    } else if (auto* label = qobject_cast<QLabel*>(item->widget())) {
      out.push_back(indent + "label [" + text_of(label->text()) + "] {" + text_of(label->styleSheet()) + "}" +
                    (label->wordWrap() ? " wrap" : ""));
    } else if (auto* btn = qobject_cast<QPushButton*>(item->widget())) {
      // The height is printed as minimum and maximum, so "h38-38" means a fixed height of 38. The
      // minimum width and the hand cursor appear only when set, which keeps the lines of ordinary
      // buttons short.
      out.push_back(indent + "button [" + text_of(btn->text()) + "] " + text_of(btn->objectName()) + " h" +
                    std::to_string(btn->minimumHeight()) + "-" + std::to_string(btn->maximumHeight()) +
                    (btn->minimumWidth() ? " w>=" + std::to_string(btn->minimumWidth()) : "") +
                    (btn->cursor().shape() == Qt::PointingHandCursor ? " hand" : "") + " tip [" +
                    text_of(btn->toolTip()) + "]" + stretch);
    } else if (auto* combo = qobject_cast<QComboBox*>(item->widget())) {
      out.push_back(indent + "combo h" + std::to_string(combo->minimumHeight()) + "-" +
                    std::to_string(combo->maximumHeight()) + " tip [" + text_of(combo->toolTip()) + "]" + stretch);
      for (int k = 0; k < combo->count(); ++k) {
        // The item data is what the page works with, not the visible text. It is printed as text,
        // so the number 1420 and a profile key such as QUAD9_SECURITY look alike here.
        out.push_back(indent + "  item [" + text_of(combo->itemText(k)) + "] = " +
                      text_of(combo->itemData(k).toString()));
      }
    } else if (auto* chk = qobject_cast<QCheckBox*>(item->widget())) {
      out.push_back(indent + "check [" + text_of(chk->text()) + "] tip [" + text_of(chk->toolTip()) + "]");
    } else {
      // A widget of an unforeseen class still gives a line, so adding one to the page makes the
      // comparison fail instead of passing unnoticed.
      out.push_back(indent + "? " + item->widget()->metaObject()->className());
    }
  }
}

// One entry for each line that describe() emits, in layout order, with two spaces of indent per
// level. Neighbouring literals without a comma between them form one entry, so a comma lost at the
// end of an entry would silently merge it with the next. A change to a text, tooltip, style or
// metric on the page has to be repeated here.
const std::vector<std::string> EXPECTED_TREE = {
    "label [WireGuard Çekirdek Tüneli, MTU Optimizasyonu ve DNS Filtreleme] {font-size: 18px; font-weight: 700; "
    "color: #EAEAEA;}",
    "frame Card margins 18,16,18,16 spacing 10",
    "  label [⚡ WireGuard VPN Tüneli (Cloudflare WARP / Özel Sunucu)] {font-size: 14px; font-weight: 700; color: "
    "#34D399;}",
    "  label [Şifreli çekirdek WireGuard tüneli kullanın. Thunderbird ve kurumsal e-posta portları (25, 110, 143, 465, "
    "587, 993, 995, 2095, 2096) ile SSH/FTP ve sunucu yönetim portları (20, 21, 22, 2082, 2083, 2086, 2087, 8443) "
    "tünelden etkilenmeden doğrudan çalışır.] {font-size: 12px; color: #B3B3B3; font-weight: 700;} wrap",
    // the status line: its text and look come from the stored profile
    "  label [⚠ Henüz aktif WireGuard sunucu profili yok. Ücretsiz Cloudflare WARP oluşturabilir veya .conf dosyası "
    "yükleyebilirsiniz.] {font-size: 12px; font-weight: 700; color: #FBBF24; background-color: #2C2418; border: 1px "
    "solid #B45309; border-radius: 8px; padding: 8px 12px;} wrap",
    "  row margins 0,0,0,0 spacing 12",
    "    button [⚡ Ücretsiz WARP VPN Profili Oluştur / Yenile] PrimaryBtn h38-38 hand tip [Cloudflare WARP üzerinden "
    "gerçek X25519 anahtarlarıyla ücretsiz WireGuard VPN profili oluşturur.]",
    "    button [▸ Özel WireGuard (.conf) İçe Aktar] SecondaryBtn h38-38 hand tip [Kendi WireGuard sunucunuza ait "
    ".conf yapılandırma dosyasını seçip içe aktarır.]",
    "    stretch stretch 1",
    "frame Card margins 18,16,18,16 spacing 10",
    "  label [⚡ WireGuard Tüneli MTU Optimizasyonu (Takılma ve Kopma Önleyici)] {font-size: 14px; font-weight: 700; "
    "color: #6CB4FF;}",
    "  label [Tünel içindeki sitelerin açılmama veya TLS el sıkışmasında takılma sorununu önlemek için önerilen "
    "WireGuard MTU değerini seçin (fiziksel Wi-Fi MTU değeri korunur):] {font-size: 12px; color: #B3B3B3; "
    "font-weight: 700;} wrap",
    "  row margins 0,0,0,0 spacing 12",
    "    combo h38-38 tip [] stretch 1",
    "      item [1420 Byte — Standart WireGuard ve Fiber/VDSL Optimizasyonu (Önerilen)] = 1420",
    "      item [1360 Byte — Dar Hat / Mobil Hotspot / PPPoE Maksimum Uyumluluk] = 1360",
    "      item [1280 Byte — Cloudflare WARP ve Katı Ağlar İçin Güvenli MTU] = 1280",
    "    button [✔ MTU ve DNS Ayarını Şimdi Uygula] PrimaryBtn h38-38 w>=230 hand tip [Seçili WireGuard MTU ve "
    "şifreli DoH/DNS profilini uygular ve yerel DNS önbelleğini temizler.]",
    "frame Card margins 18,16,18,16 spacing 10",
    "  label [✔ Upstream Şifreli DoH / DNS Çözümleyici (Yedekli)] {font-size: 14px; font-weight: 700; color: "
    "#34D399;}",
    "  combo h38-38 tip [İSS DNS sansürünü ve zehirlemesini aşan şifreli DNS-over-HTTPS (DoH) profilini seçin.]",
    "    item [Cloudflare Aile ve Güvenlik Torvelı (1.1.1.3 DoH — +18 ve Zararlı Engelli, Önerilen) — Yetişkin (+18) "
    "içerik ve zararlı yazılım filtreli Aile DNS] = CLOUDFLARE_FAMILY",
    "    item [Cloudflare (1.1.1.1) + Quad9 (9.9.9.9) Sansürsüz DoH/DNS — Şifreli DoH çözümü ve Otomatik Failover (+18 "
    "Açık)] = CLOUDFLARE_QUAD9_FAILOVER",
    "    item [Cloudflare Zararlı Yazılım Torvelı (1.1.1.2 DoH — +18 Açık) — Cloudflare 1.1.1.2 zararlı yazılım ve "
    "oltalama engellemeli DoH DNS] = CLOUDFLARE_SECURITY",
    "    item [Quad9 Tehdit ve Oltalama Torvelı (9.9.9.9 DoH — +18 Açık) — İsviçre merkezli zararlı yazılım ve oltalama "
    "önleyici DoH DNS] = QUAD9_SECURITY",
    "frame Card margins 18,16,18,16 spacing 10",
    "  check [Aile Torvelı: +18 / Yetişkin içerikli siteleri engelle] tip [Açık olduğunda +18 yetişkin içerikli alan "
    "adları da engellenir; kapalıyken yalnız reklam ve zararlı yazılımlar engellenir.]",
    "  check [Pencere kapatıldığında sistem tepsisinde (System Tray) çalışmaya devam et] tip [Kapatma düğmesine "
    "basıldığında uygulamayı tamamen kapatmak yerine bildirim alanına küçültür.]",
    "row margins 0,0,0,0 spacing 12",
    "  button [İstatistikleri Sıfırla] SecondaryBtn h38-38 hand tip [Engellenen sorgu sayaçlarını ve canlı trafik "
    "günlüğünü sıfırlar.]",
    "  button [DNS Önbelleğini ve Ağ Yönlendirmelerini Sıfırla] DangerBtn h38-38 hand tip [Tüm DNS "
    "yönlendirmelerini, WireGuard tünelini ve Kill Switch kurallarını temizleyip ağı varsayılana döndürür.]",
    "  stretch stretch 1",
    "stretch stretch 1",
};

class SettingsPageTest : public SettingsFixture {};

TEST_F(SettingsPageTest, WidgetTreeTextsAndLooks) {
  // Declared before the window, so the service outlives the window that works on it.
  auto svc = make_service();
  q72::MainWindow w(*svc);
  q72::SettingsPage& page = page_of(w);
  EXPECT_EQ(w.findChild<QStackedWidget*>()->widget(q72::PageIndex::Settings), &page);
  // Asked twice in a row: both calls must return the page that sits in the stack, not a new one.
  EXPECT_EQ(w.settings_page(), &page);
  EXPECT_EQ(w.settings_page(), &page);
  EXPECT_TRUE(page.widgetResizable());
  EXPECT_EQ(page.frameShape(), QFrame::NoFrame);
  EXPECT_EQ(text_of(page.styleSheet()), "QScrollArea#SettingsScroll { background-color: #1E1E1E; border: none; }");

  QWidget* inner = page.widget();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(text_of(inner->objectName()), "SettingsScrollPage");
  EXPECT_EQ(text_of(inner->styleSheet()), "QWidget#SettingsScrollPage { background-color: #1E1E1E; }");
  // Stops the test here if the layout is missing, since metrics_of() and describe() both
  // dereference it.
  ASSERT_NE(qobject_cast<QVBoxLayout*>(inner->layout()), nullptr);
  EXPECT_EQ(metrics_of(inner->layout()), "margins 24,20,24,20 spacing 16");

  std::vector<std::string> tree;
  describe(inner->layout(), "", tree);
  EXPECT_EQ(tree, EXPECTED_TREE);

  // The accessors name the controls of that tree.
  const QList<QPushButton*> buttons = inner->findChildren<QPushButton*>();
  // Ties the accessors to the described tree. The tree check alone would also pass if an accessor
  // returned a button that is not on the page.
  for (QPushButton* b : {page.btn_warp_gen(), page.btn_wg_import(), page.btn_apply_mtu(), page.btn_reset(),
                         page.btn_em_set()}) {
    EXPECT_TRUE(buttons.contains(b));
    EXPECT_TRUE(b->isEnabled());
  }
  EXPECT_EQ(page.lbl_wg_profile_status()->textFormat(), Qt::PlainText) << "profile values are never markup";
  EXPECT_TRUE(page.lbl_wg_profile_status()->objectName().isEmpty());
}

TEST_F(SettingsPageTest, StartValuesComeFromTheSettingsAndNothingIsWrittenBack) {
  // Marks an absent key. Null cannot serve for that, because a stored null is a case of its own,
  // and an object with this odd key equals none of the other stored values.
  const Json missing = Json::object({{"__missing__", true}});
  struct Case {
    const char* name;
    const char* key;
    Json stored;  // `missing`: the key is removed
    // These defaults are the selection expected when nothing usable is stored. A row names values
    // only up to the last one that differs, and since they are positional, the tray rows have to
    // repeat the MTU index, profile key and adult flag before their own.
    int mtu_index = 0;
    std::string dns_key = "CLOUDFLARE_FAMILY";
    bool adult = true;
    bool tray = true;
  };
  // An MTU selects an entry only if it converts to exactly that entry's number: 1360.9 is cut to
  // 1360 and the text "1280" counts as 1280. 4294968656 is 1360 + 2^32, so squeezing it into 32
  // bits would wrongly select entry 1; it must give entry 0. For the two options, false, 0, null,
  // an empty text and an empty list mean off, while an absent key, 1 and even the text "no" mean
  // on.
  const std::vector<Case> cases = {
      {"mtu missing", "mtu_value", missing},
      {"mtu 1420", "mtu_value", 1420},
      {"mtu 1360", "mtu_value", 1360, 1},
      {"mtu 1280", "mtu_value", 1280, 2},
      {"mtu no item carries", "mtu_value", 1500},
      {"mtu fractional, cut toward zero", "mtu_value", 1360.9, 1},
      {"mtu a text of digits", "mtu_value", "1280", 2},
      {"mtu a text that is no number", "mtu_value", "auto"},
      {"mtu null", "mtu_value", nullptr},
      {"mtu a list", "mtu_value", Json::array({1360})},
      {"mtu out of range", "mtu_value", 1e300},
      {"mtu beyond an int", "mtu_value", 4294968656LL},  // 1360 + 2^32
      {"dns missing", "dns_profile", missing},
      {"dns family", "dns_profile", "CLOUDFLARE_FAMILY"},
      {"dns failover", "dns_profile", "CLOUDFLARE_QUAD9_FAILOVER", 0, "CLOUDFLARE_QUAD9_FAILOVER"},
      {"dns security", "dns_profile", "CLOUDFLARE_SECURITY", 0, "CLOUDFLARE_SECURITY"},
      {"dns quad9", "dns_profile", "QUAD9_SECURITY", 0, "QUAD9_SECURITY"},
      {"dns no key", "dns_profile", "OPENDNS"},
      {"dns not a text", "dns_profile", 2},
      {"adult off", "adult_block", false, 0, "CLOUDFLARE_FAMILY", false},
      {"adult 0", "adult_block", 0, 0, "CLOUDFLARE_FAMILY", false},
      {"adult null", "adult_block", nullptr, 0, "CLOUDFLARE_FAMILY", false},
      {"adult empty text", "adult_block", "", 0, "CLOUDFLARE_FAMILY", false},
      {"adult missing", "adult_block", missing},
      {"adult a text", "adult_block", "no"},
      {"tray off", "minimize_to_tray", false, 0, "CLOUDFLARE_FAMILY", true, false},
      {"tray empty list", "minimize_to_tray", Json::array(), 0, "CLOUDFLARE_FAMILY", true, false},
      {"tray missing", "minimize_to_tray", missing},
      {"tray 1", "minimize_to_tray", 1},
  };
  auto svc = make_service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One service is used for all cases, so each starts by putting the four keys back. Otherwise
    // the value stored by the case before would still be in force.
    owners(*svc).config().edit([&](Json& data) {
      // Everything else at the values that give the defaults' selection.
      data["mtu_value"] = 1420;
      data["dns_profile"] = "CLOUDFLARE_FAMILY";
      data["adult_block"] = true;
      data["minimize_to_tray"] = true;
      // Removes the key instead of storing the marker, which would be just another unusable value.
      if (c.stored == missing) {
        data.erase(c.key);
      } else {
        data[c.key] = c.stored;
      }
    });
    // Brings the file in line with memory before its content is noted. A save by the page would
    // otherwise write this edit out and look like a change made by the page.
    owners(*svc).config().save();
    const std::string before = read_file(config_file());
    const int commands_before = static_cast<int>(svc->command_logs_snapshot().size());
    {
      // The window lives in its own block, so the checks after it also cover what closing the
      // window might write.
      q72::MainWindow w(*svc);
      q72::SettingsPage& page = page_of(w);
      EXPECT_EQ(page.cmb_mtu()->currentIndex(), c.mtu_index);
      EXPECT_EQ(text_of(page.cmb_dns()->currentData().toString()), c.dns_key);
      EXPECT_EQ(page.chk_adult_block()->isChecked(), c.adult);
      EXPECT_EQ(page.chk_tray()->isChecked(), c.tray);
      EXPECT_TRUE(w.running_actions().empty()) << "building the page starts nothing";
      // Lets work that was queued while the window was built run before the file is compared.
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(read_file(config_file()), before) << "building the page saves nothing";
    // Used here just to read. The contains() test comes first because indexing with an absent key
    // would insert it; returning the marker lets one comparison cover the removed keys too.
    const Json stored = owners(*svc).config().edit([&](Json& data) { return data.contains(c.key) ? data[c.key] : missing; });
    EXPECT_EQ(stored, c.stored) << "and corrects nothing in memory";
    // The log's length is compared with the count from before the window was made, so a command
    // run by building or closing it would show.
    EXPECT_EQ(static_cast<int>(svc->command_logs_snapshot().size()), commands_before);
  }
}

TEST_F(SettingsPageTest, OnlyTheApplyButtonActsOnTheMtuChoice) {
  auto svc = make_service();
  q72::MainWindow w(*svc);
  q72::SettingsPage& page = page_of(w);
  const std::string before = read_file(config_file());
  // Two real changes, from entry 0 to 2 and then to 1, so the list signals both times and the page
  // has two chances to react wrongly.
  page.cmb_mtu()->setCurrentIndex(2);
  page.cmb_mtu()->setCurrentIndex(1);
  EXPECT_TRUE(w.running_actions().empty());
  EXPECT_EQ(read_file(config_file()), before);
}

}  // namespace
}  // namespace q72test
