#include "engine/sysnet/link_dns.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox_env.h"

using namespace q72;

TEST(LinkDns, ReadsIpv4NameserversInFileOrder) {
  using List = std::vector<std::string>;
  struct Case {
    const char* what;
    const char* text;
    List want;
  };
  const Case cases[] = {
      {"systemd-resolved's file",
       "# This is /run/systemd/resolve/resolv.conf managed by man:systemd-resolved(8).\n"
       "nameserver 192.168.1.1\nnameserver 10.0.0.53\nsearch lan\n",
       {"192.168.1.1", "10.0.0.53"}},
      {"IPv6 and loopback stubs left out",
       "nameserver fe80::1%wlan0\nnameserver 127.0.0.53\nnameserver 127.1.2.3\nnameserver 172.16.0.1\n",
       {"172.16.0.1"}},
      {"extra fields and CRLF", "nameserver 192.168.0.1 # router\r\nnameserver 192.168.0.2\r\n",
       {"192.168.0.1", "192.168.0.2"}},
      {"only lines beginning exactly with 'nameserver '",
       " nameserver 1.1.1.1\nnameserver\t2.2.2.2\n#nameserver 3.3.3.3\nNameserver 4.4.4.4\nnameserver 5.5.5.5",
       {"5.5.5.5"}},
      {"a nameserver line without an address spoils the file", "nameserver 192.168.1.1\nnameserver   \n", {}},
      {"no nameserver at all", "search lan\noptions edns0\n", {}},
      {"empty file", "", {}},
  };
  q72test::TempDir dir;
  for (const auto& c : cases) {
    q72test::write_file(dir / "resolv.conf", c.text);
    EXPECT_EQ(_link_dns_servers_from(dir / "resolv.conf"), c.want) << c.what;
  }
  EXPECT_EQ(_link_dns_servers_from(dir / "missing.conf"), List{});
  EXPECT_EQ(_link_dns_servers_from(dir.path()), List{}) << "a folder in place of the file";
}

TEST(LinkDns, FileIsReadAnewOnEveryCall) {
  q72test::TempDir dir;
  q72test::write_file(dir / "resolv.conf", "nameserver 192.168.1.1\n");
  EXPECT_EQ(_link_dns_servers_from(dir / "resolv.conf"), std::vector<std::string>{"192.168.1.1"});
  q72test::write_file(dir / "resolv.conf", "nameserver 10.1.1.1\n");
  EXPECT_EQ(_link_dns_servers_from(dir / "resolv.conf"), std::vector<std::string>{"10.1.1.1"});
}
