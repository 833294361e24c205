// Endpoint texts of a profile: literals are taken as written, names are
// looked up for IPv4 in a test /etc/hosts.
#include "q72_root_helper/wireguard/endpoint_resolve.h"

#include <gtest/gtest.h>

#include "tests/q72_root_helper/wireguard/resolver_fixture.h"

namespace {

using q72::root_helper::resolve_endpoint;

TEST(EndpointResolve, TextsTable) {
  q72test::TestHosts hosts(
      "192.0.2.44 peer.test\n"
      "2001:db8::44 six.test\n"
      "2001:db8::45 both.test\n"
      "198.51.100.45 both.test\n");
  struct Case {
    std::string ep;
    std::optional<std::pair<std::string, uint32_t>> expected;
  };
  using P = std::pair<std::string, uint32_t>;
  const Case cases[] = {
      {"192.0.2.1:51820", P{"192.0.2.1", 51820}},
      {"  192.0.2.1:51820\n", P{"192.0.2.1", 51820}},
      {"[2001:db8::1]:51820", P{"2001:db8::1", 51820}},
      {"[192.0.2.1]:51820", P{"192.0.2.1", 51820}},
      {"[fe80::1%eth0]:51820", P{"fe80::1%eth0", 51820}},
      {"[2001:DB8:0::1]:51820", P{"2001:DB8:0::1", 51820}},  // exactly as written
      {"[::ffff:192.0.2.1]:1", P{"::ffff:192.0.2.1", 1}},
      {"2001:db8::1:51820", P{"2001:db8::1", 51820}},
      {"fe80::1:2", P{"fe80::1", 2}},
      {"fe80::1", std::nullopt},   // host "fe80:" is looked up and unknown
      {"[::1]", std::nullopt},
      {"[::1]51820", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[::1]:80]:90", std::nullopt},
      {"[fe80::1%]:1", std::nullopt},  // empty zone: no literal, no such name
      {"peer.test:51820", P{"192.0.2.44", 51820}},
      {"PEER.test:0051820", P{"192.0.2.44", 51820}},
      {"six.test:51820", std::nullopt},  // IPv6 only counts as a literal
      {"both.test:2408", P{"198.51.100.45", 2408}},
      {"unknown.test:51820", std::nullopt},
      // Not strict literals: the system lookup reads them its own way.
      {"10.1:7", P{"10.0.0.1", 7}},
      {"010.1.2.3:7", P{"8.1.2.3", 7}},
      {"peer.test", std::nullopt},
      {"192.0.2.1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"192.0.2.1:0", P{"192.0.2.1", 0}},
      {"192.0.2.1:99999", P{"192.0.2.1", 99999}},
      {"192.0.2.1:99999999999", std::nullopt},  // would not fit: never another port
      {"192.0.2.1:+80", std::nullopt},
      {"192.0.2.1:-1", std::nullopt},
      {"192.0.2.1:80a", std::nullopt},
      {"192.0.2.1: 80", std::nullopt},
      {"192.0.2.1:", std::nullopt},
      {"192.0.2.1:٨٠", std::nullopt},
      {":51820", std::nullopt},
      {"a:b:51820", std::nullopt},
      {std::string("peer.test\0evil", 14) + ":1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = resolve_endpoint(c.ep);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << "'" << c.ep << "'";
    if (got) {
      EXPECT_EQ(got->address, c.expected->first) << c.ep;
      EXPECT_EQ(got->port, c.expected->second) << c.ep;
    }
  }
}

}  // namespace
