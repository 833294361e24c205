// What may go onto the user's lists, and how names and addresses are read
// out of the texts the pages show.
#include <string>

#include <QString>

#include <gtest/gtest.h>

#include "app/pages/list_entry_check.h"

namespace {

using namespace q72;

// Normalizing and judging are two steps. Normalizing trims the ends and lowers the case but
// repairs nothing else, so a bad entry such as "two words.com" comes out unchanged and is then
// turned down by is_valid_list_name.
TEST(ListEntryCheck, AllowAndBlockNamesAreHostNamesOrAddresses) {
  const struct {
    const char* typed;
    const char* normalized;
    bool valid;
  } cases[] = {
      {" Ads.Example.COM ", "ads.example.com", true},
      {"\u00a0tracker.example\t", "tracker.example", true},  // any Unicode blank is trimmed
      {"INSTAGRAM.COM", "instagram.com", true},               // never the Turkish dotless ı
      {"_dmarc.example.com", "_dmarc.example.com", true},
      {"trailing.dot.", "trailing.dot.", true},
      {"localhost", "localhost", true},
      {"203.0.113.7", "203.0.113.7", true},
      {"2001:DB8::7", "2001:db8::7", true},
      {"two words.com", "two words.com", false},
      {"tab\tinside.com", "tab\tinside.com", false},
      {"ctrl\x01.com", "ctrl\x01.com", false},
      {"line\nbreak.com", "line\nbreak.com", false},
      {"bücher.de", "bücher.de", false},
      {"-lead.example", "-lead.example", false},
      {"double..dot", "double..dot", false},
      {"10.0.0.0/8", "10.0.0.0/8", false},
      {"fe80::1%eth0", "fe80::1%eth0", false},
      {"*.wild.example", "*.wild.example", false},
      {"a;reboot", "a;reboot", false},
  };
  // The verdict is asked about the normalized text, not the typed one. " Ads.Example.COM " is
  // valid because its blanks are gone by then.
  for (const auto& c : cases) {
    const std::string n = normalize_list_name(c.typed);
    EXPECT_EQ(n, c.normalized) << "'" << c.typed << "'";
    EXPECT_EQ(is_valid_list_name(n), c.valid) << "'" << n << "'";
  }
  // Both sides of the DNS limit for one label: 63 characters pass, 64 do not. The rest of the name
  // is the same, so the label's length alone decides.
  EXPECT_FALSE(is_valid_list_name(std::string(64, 'a') + ".example")) << "a label of 64 characters";
  EXPECT_TRUE(is_valid_list_name(std::string(63, 'a') + ".example"));
}

// What a typed allow or block entry becomes, or the refusal that says what
// is wrong with it (the entry is what normalize_list_name made of the typing).
TEST(ListEntryCheck, AnEntryIsStoredAsDnsCarriesItOrRefusedWithItsReason) {
  // The longest label DNS allows, used as it is for an accepted entry and as the first part of
  // long_name.
  const std::string a63(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253, the longest name accepted. The refused case adds one "d":
  // its last label grows to 62, which is still legal, so the total of 254 is the one thing wrong
  // with it.
  const std::string long_name = a63 + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(61, 'd');  // 253 characters
  // Six times 49 letters and a dot, plus "example", make 307 characters. Each label stays under
  // 63, so the refusal has to be about the whole name and not about a label.
  std::string name300;
  for (int i = 0; i < 6; ++i) name300 += std::string(49, 'x') + ".";
  name300 += "example";
  // Many short labels of non-ASCII letters: none is too long by itself even when converted, but
  // the whole name is, and the refusal must then mention the conversion.
  std::string turkish_name;
  for (int i = 0; i < 13; ++i) turkish_name += "üüüüüüüüüüüüüüüüüüüü.";
  turkish_name += "com";
  // A single label of 70 non-ASCII letters. It exceeds 63, so the refusal is the one about labels,
  // with the remark on the converted form.
  std::string ue70;
  for (int i = 0; i < 70; ++i) ue70 += "ü";
  ue70 += ".com";

  // The lambdas from here on build the expected refusals word for word, so a change of wording in
  // check_list_name has to be made here as well. Each takes the entry as the message shows it,
  // which for long entries is the shortened text.
  const auto q = [](const std::string& shown) { return "'" + shown + "'"; };
  const auto blank = [&](const std::string& shown) {
    return q(shown) + " geçerli bir alan adı veya IP adresi değil. Boşluk ya da denetim karakteri içermeyen bir ad "
                      "girin (ör. reklam.example.com).";
  };
  const auto web = [&](const std::string& shown, const std::string& host) {
    return q(shown) + " bir web adresi, alan adı değil. Listeye yalnızca sunucunun adı girilir (ör. " + host + ").";
  };
  // The bracketed remark is expected just for entries with non-ASCII letters. There the length is
  // counted on the xn-- form, which the user did not type and could not otherwise make sense of.
  const auto label = [&](const std::string& shown, bool converted) {
    return q(shown) + " geçerli bir alan adı değil: noktalar arasındaki bir bölümü 63 karakterden uzun" +
           (converted ? " (Türkçe harfli bölümler DNS biçimine, xn--… olarak çevrildikten sonra sayılır)" : "") +
           ". Her bölüm en fazla 63 karakter olabilir.";
  };
  const auto too_long = [&](const std::string& shown, bool converted) {
    return q(shown) + " geçerli bir alan adı değil: ad 253 karakterden uzun" +
           (converted ? " (DNS biçimine, xn--… olarak çevrildikten sonra)" : "") +
           ". Bir alan adı en fazla 253 karakter olabilir.";
  };
  const auto form = [&](const std::string& shown) {
    return q(shown) + " geçerli bir alan adı veya IP adresi değil. Alan adı noktayla ayrılmış bölümlerden oluşur; "
                      "bölümlerde yalnızca harf, rakam, '-' ve '_' bulunur ve bölüm '-' ile başlayıp bitemez (ör. "
                      "reklam.example.com).";
  };
  // The box quotes at most 60 characters of an entry.
  const auto cut = [](const std::string& text) { return QString::fromStdString(text).left(60).toStdString() + "…"; };

  const struct {
    std::string entry;
    std::string stored;   // empty: refused
    std::string refusal;  // empty: stored
  } cases[] = {
      {"ads.example.com", "ads.example.com", ""},
      {"_dmarc.example.com", "_dmarc.example.com", ""},
      {"trailing.dot.", "trailing.dot.", ""},
      {"203.0.113.7", "203.0.113.7", ""},
      {"2001:db8::7", "2001:db8::7", ""},
      {a63 + ".example", a63 + ".example", ""},
      {long_name, long_name, ""},
      // Turkish letters: the IDNA 2008 form the system's queries carry.
      {"büyük.com", "xn--byk-hoab.com", ""},
      {"şirket.com.tr", "xn--irket-idb.com.tr", ""},
      {"reklam.büyük.com.", "reklam.xn--byk-hoab.com.", ""},
      {"ab_c.çiçek.example", "ab_c.xn--iek-1lab.example", ""},
      // What is wrong, said as it is.
      {"https://example.net/path", "", web("https://example.net/path", "example.net")},
      {"http://user@reklam.example:8080/x?y", "", web("http://user@reklam.example:8080/x?y", "reklam.example")},
      {"example.net/reklam", "", web("example.net/reklam", "example.net")},
      {"https://", "", web("https://", "reklam.example.com")},
      {"https://büyük.com/", "", web("https://büyük.com/", "büyük.com")},
      {"10.0.0.0/8", "", q("10.0.0.0/8") + " bir alt ağ; bu listeye tek bir alan adı ya da IP adresi girilir (ör. "
                                             "203.0.113.7)."},
      {std::string(64, 'a') + ".example", "", label(cut(std::string(64, 'a') + ".example"), false)},
      {ue70, "", label(cut(ue70), true)},
      {long_name + "d", "", too_long(cut(long_name + "d"), false)},
      {name300, "", too_long(cut(name300), false)},
      {turkish_name, "", too_long(cut(turkish_name), true)},
      {"reklam☺.com", "", q("reklam☺.com") + " alan adı olarak yazılamıyor: ASCII dışındaki karakterleri DNS "
                                              "biçimine (xn--…) çevrilemiyor. Türkçe harfler olur; simge, emoji ya da "
                                              "başka işaretler olmaz (ör. reklam.example.com)."},
      {"two words.com", "", blank("two words.com")},
      {"ctrl\x01.com", "", blank("ctrl\x01.com")},
      {"-lead.example", "", form("-lead.example")},
      {"-ü.example", "", form("-ü.example")},
      {"double..dot", "", form("double..dot")},
      {"*.wild.example", "", form("*.wild.example")},
      {"fe80::1%eth0", "", form("fe80::1%eth0")},
      {"a;reboot", "", form("a;reboot")},
  };
  // Both fields are compared for every case, so a refused entry must leave the name empty and a
  // stored one must leave the refusal empty.
  for (const auto& c : cases) {
    const ListNameCheck r = check_list_name(c.entry);
    EXPECT_EQ(r.name, c.stored) << "'" << c.entry << "'";
    EXPECT_EQ(r.refusal, c.refusal) << "'" << c.entry << "'";
    // Whatever check_list_name hands back for storing must also pass the plain validity check. For
    // "büyük.com" this holds because the ASCII form is returned; the typed form would fail, as
    // "bücher.de" does above.
    if (!r.name.empty()) EXPECT_TRUE(is_valid_list_name(r.name)) << r.name;
  }
}

// Unlike list names, these keep their case. Brackets are removed when they form a pair, also in
// front of a prefix: "[2001:db8::]/32" becomes "2001:db8::/32". A bracket left open stays in the
// text and makes the entry invalid.
TEST(ListEntryCheck, SplitEntriesFollowTheHelpersRule) {
  const struct {
    const char* typed;
    const char* normalized;
    bool valid;
  } cases[] = {
      {" 192.168.1.0/24 ", "192.168.1.0/24", true},
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.0/255.0.0.0", "10.0.0.0/255.0.0.0", true},
      {"[2001:db8::7]", "2001:db8::7", true},
      {"[2001:db8::]/32", "2001:db8::/32", true},
      {"2001:DB8::7", "2001:DB8::7", true},  // case kept
      {"300.1.1.1", "300.1.1.1", false},
      {"10.0.0.0/33", "10.0.0.0/33", false},
      {"1.2.3.4; reboot", "1.2.3.4; reboot", false},
      {"1.2.3.4,5.6.7.8", "1.2.3.4,5.6.7.8", false},  // the helper's list separator
      {"", "", false},
      {"example.com", "example.com", false},
      {"[2001:db8::7", "[2001:db8::7", false},
  };
  // The normalized text is what gets judged, so the brackets and outer blanks of an accepted entry
  // are already gone. Blanks, commas and semicolons inside it remain and cause the refusal.
  for (const auto& c : cases) {
    const std::string n = normalize_split_entry(c.typed);
    EXPECT_EQ(n, c.normalized) << "'" << c.typed << "'";
    EXPECT_EQ(is_valid_split_entry(n), c.valid) << "'" << n << "'";
  }
}

TEST(ListEntryCheck, NameOfALogRow) {
  const struct {
    const char* domain;
    const char* name;
  } cases[] = {
      {"Ads.Example.COM", "ads.example.com"},
      {"203.0.113.7 -> X -> Cdn.Example.NET (Acme)", "cdn.example.net"},
      {"203.0.113.7 ->   Owner.Example", "owner.example"},
      {"192.168.1.1 (Yerel Ağ / Ağ Geçidi)", "192.168.1.1"},
      {"GITHUB.COM", "github.com"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(name_from_log_domain(c.domain), c.name) << c.domain;
}

// Here the address right after the protocol counts, not the last part as for a log row. The port
// follows the last colon: "2001:db8::7:443" gives "2001:db8::7". When an owner's name follows, the
// port stands behind that name, so cutting at the address's own last colon would damage it. A text
// that holds no endpoint gives an empty string.
TEST(ListEntryCheck, AddressOfAnEndpoint) {
  const struct {
    const char* endpoint;
    const char* address;
  } cases[] = {
      {"TCP -> 203.0.113.7:443", "203.0.113.7"},
      {"TCP -> 203.0.113.7 -> Example Owner:443", "203.0.113.7"},
      {"UDP -> 192.168.1.1 (Yerel Ağ / Ağ Geçidi):53", "192.168.1.1"},
      {"TCP -> 2001:db8::7:443", "2001:db8::7"},
      {"TCP -> [2001:db8::7]:443", "2001:db8::7"},
      {"TCP -> 2606:4700::1111 -> one.one.one.one (Cloudflare):443", "2606:4700::1111"},
      {"Şu an aktif açık soket yok (Geçmiş kayıt)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_from_endpoint(c.endpoint), c.address) << c.endpoint;
}


}  // namespace
