/*
 * Runs a table of names through validate_iface and compares each verdict, with the input quoted in
 * a failure so that blanks and tabs show.
 */
#include <gtest/gtest.h>

#include <string>

#include "q72_root_helper/base/validate.h"

using q72::root_helper::validate_iface;

namespace {

struct Case {
  std::string input;
  bool accepted;
};

TEST(ValidateIface, AcceptsOnlyShortPlainNames) {
  // The first character is held to a stricter rule than the rest: "_eth0" is refused while "eth_0"
  // passes, and "0eth" shows that a digit may lead.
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
  for (const auto& c : cases) EXPECT_EQ(validate_iface(c.input), c.accepted) << "'" << c.input << "'";
}

}  // namespace
