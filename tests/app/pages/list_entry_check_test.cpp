// What may go onto the user's lists, and how names and addresses are read
// out of the texts the pages show.
#include <string>

#include <gtest/gtest.h>

#include "app/pages/list_entry_check.h"

namespace {

using namespace q72;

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
  for (const auto& c : cases) {
    const std::string n = normalize_list_name(c.typed);
    EXPECT_EQ(n, c.normalized) << "'" << c.typed << "'";
    EXPECT_EQ(is_valid_list_name(n), c.valid) << "'" << n << "'";
  }
  EXPECT_FALSE(is_valid_list_name(std::string(64, 'a') + ".example")) << "a label of 64 characters";
  EXPECT_TRUE(is_valid_list_name(std::string(63, 'a') + ".example"));
}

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

TEST(ListEntryCheck, AddressOfAnEndpoint) {
  const struct {
    const char* endpoint;
    const char* address;
  } cases[] = {
      {"TCP -> 203.0.113.7:443", "203.0.113.7"},
      {"TCP -> 203.0.113.7 -> Example Owner:443", "203.0.113.7"},
      {"UDP -> 192.168.1.1 (Yerel Ağ / Ağ Geçidi):53", "192.168.1.1"},
      {"TCP -> 2001:db8::7:443", "2001:db8::7"},
      {"TCP -> 2606:4700::1111 -> one.one.one.one (Cloudflare):443", "2606:4700::1111"},
      {"Şu an aktif açık soket yok (Geçmiş kayıt)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_from_endpoint(c.endpoint), c.address) << c.endpoint;
}

}  // namespace
