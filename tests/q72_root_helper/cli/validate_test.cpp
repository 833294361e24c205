/*
 * Checks the two argument validators against tables of inputs and expected verdicts. Both are pure
 * yes-or-no calls on a string, so nothing has to be set up and the order of the cases does not
 * matter. A wrong verdict does not stop the loop, so one run reports every case that fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "q72_root_helper/cli/validate.h"

using q72::root_helper::_validate_iface;
using q72::root_helper::_validate_ip_or_cidr;

namespace {

struct Case {
  std::string input;
  bool accepted;
};

// The limit of 15 comes from Linux, whose 16-byte interface names include the closing NUL. Dot,
// dash and underscore are accepted inside a name but not as its first character.
TEST(ValidateIface, AcceptsOnlyShortPlainNames) {
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {" eth0 ", true},
      {"\teth0\n", true},
      {"abcdefghijklmno", true},   // 15 characters
      {"abcdefghijklmnop", false},  // 16
      {" abcdefghijklmno ", true},  // 15 after trimming
      {".eth0", false},
      {"-eth0", false},
      {"_eth0", false},
      {"eth0:1", false},
      {"eth/0", false},
      {"et h0", false},
      {"eth.0", true},
      {"eth-0", true},
      {"eth_0", true},
      {"0eth", true},
      {"ağ0", false},
      {"eth0;rm", false},
  };
  // The quotes in the message make blank inputs and outer spaces visible.
  for (const auto& c : cases) EXPECT_EQ(_validate_iface(c.input), c.accepted) << "'" << c.input << "'";
}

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
  };
  for (const auto& c : cases) EXPECT_EQ(_validate_ip_or_cidr(c.input), c.accepted) << "'" << c.input << "'";
}

}  // namespace
