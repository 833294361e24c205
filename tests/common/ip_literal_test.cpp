#include <gtest/gtest.h>

#include <string>

#include "common/ip_literal.h"

using q72::validate_ip_or_cidr;

namespace {

struct Case {
  std::string input;
  bool accepted;
};

TEST(ValidateIpOrCidr, AcceptsAddressesAndNetworksOnly) {
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {" 10.8.0.0/24 ", true},
      {"10.8.0.5/24", true},  // host bits set
      {"1.1.1.1", true},
      {"0.0.0.0/0", true},
      {"1.1.1.1/32", true},
      {"010.0.0.1", false},  // leading zero
      {"10.0.0.0/33", false},
      {"10.0.0.0/255.255.255.0", true},  // netmask
      {"10.0.0.0/0.0.0.255", true},      // host mask
      {"10.0.0.0/255.0.255.0", false},
      {"10.0.0.0/", false},
      {"10.0.0.0/ 24", false},
      {"10.0.0.0/24/8", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"256.1.1.1", false},
      {"1.2.3.-4", false},
      {"2001:db8::/32", true},
      {"2001:db8::/128", true},
      {"2001:db8::/129", false},
      {"2001:db8::/ffff:ffff::", false},
      {"::1", true},
      {"::ffff:1.2.3.4", true},
      {"fe80::1%eth0", true},
      {"fe80::1%", false},
      {"2001:db8::g", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"example.com", false},
      {"abc", false},
      // The text reaches a command line as a C string: a NUL would cut it
      // there, so what was checked would not be what runs.
      {std::string("::1\0/8", 6), false},
      {std::string("10.0.0.1\0", 9), false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_ip_or_cidr(c.input), c.accepted) << "'" << c.input << "'";
}

}  // namespace

// The scanner's connection list and the tunnel's console line write a peer
// this way: an IPv6 address must not run into its port.
TEST(HostPortText, AnIpv6AddressGoesInBracketsAndEverythingElseAsItIs) {
  const struct {
    const char* host;
    const char* port;
    const char* text;
  } cases[] = {
      {"2001:db8::99", "43435", "[2001:db8::99]:43435"},
      {"::ffff:10.0.0.5", "53", "[::ffff:10.0.0.5]:53"},
      {"fe80::1", "22", "[fe80::1]:22"},
      {"10.0.0.5", "443", "10.0.0.5:443"},
      // A label with a name, or text that only looks like an address.
      {"::1 (Yerel Servis)", "6000", "::1 (Yerel Servis):6000"},
      {"2606:4700::1111 -> one.one.one.one (Cloudflare)", "443", "2606:4700::1111 -> one.one.one.one (Cloudflare):443"},
      {"not:an:address", "443", "not:an:address:443"},
      {"weird", "", "weird:"},
  };
  for (const auto& c : cases) EXPECT_EQ(q72::host_port_text(c.host, c.port), c.text) << c.host;
}
