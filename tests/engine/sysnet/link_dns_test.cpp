#include "engine/sysnet/link_dns.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
      {"repeats kept, runs of blanks and a comment after the address",
       "nameserver 10.0.0.1\nnameserver 10.0.0.1\nnameserver   192.168.1.1  # router\n",
       {"10.0.0.1", "10.0.0.1", "192.168.1.1"}},
      {"a bare \"nameserver \" line", "nameserver 10.0.0.1\nnameserver \n", {}},
  };
  q72test::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(parse_link_dns_servers(c.text), c.want) << c.what;
    q72test::write_file(dir / "resolv.conf", c.text);
    EXPECT_EQ(link_dns_servers_from(dir / "resolv.conf"), c.want) << c.what;
  }
  EXPECT_EQ(link_dns_servers_from(dir / "missing.conf"), List{});
  EXPECT_EQ(link_dns_servers_from(dir.path()), List{}) << "a folder in place of the file";
  q72test::write_file(dir / "huge.conf", "nameserver 10.0.0.1\n" + std::string(2 << 20, '#'));
  EXPECT_EQ(link_dns_servers_from(dir / "huge.conf"), List{}) << "not a resolver file";
}

TEST(LinkDns, FileIsReadAnewOnEveryCall) {
  q72test::TempDir dir;
  q72test::write_file(dir / "resolv.conf", "nameserver 192.168.1.1\n");
  EXPECT_EQ(link_dns_servers_from(dir / "resolv.conf"), std::vector<std::string>{"192.168.1.1"});
  q72test::write_file(dir / "resolv.conf", "nameserver 10.1.1.1\n");
  EXPECT_EQ(link_dns_servers_from(dir / "resolv.conf"), std::vector<std::string>{"10.1.1.1"});
}

namespace q72test {
namespace {

namespace fs = std::filesystem;
using List = std::vector<std::string>;

// The file system's clock moves in coarse ticks, so a rewrite right after a
// read may keep the file's times: the cache only trusts a file that has been
// left alone for a second. The tests move the cache's clock instead of
// waiting.
class LinkDnsCacheTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "resolv.conf"; }
  q72::LinkDnsServerCache make_cache() {
    return q72::LinkDnsServerCache(file(), [this] { return now_; });
  }
  void settle() {
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    now_ = st.st_ctim;
    now_.tv_sec += 2;
  }

  TempDir dir_;
  timespec now_{};
};

TEST_F(LinkDnsCacheTest, AnUnchangedFileIsReadOnce) {
  write_file(file(), "nameserver 10.0.0.1\n");
  settle();
  auto cache = make_cache();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.servers(), List{"10.0.0.1"});
  EXPECT_EQ(cache.file_reads(), 1);
}

TEST_F(LinkDnsCacheTest, EveryKindOfChangeIsSeenAtTheNextCall) {
  auto cache = make_cache();
  write_file(file(), "nameserver 10.0.0.1\n");
  settle();
  ASSERT_EQ(cache.servers(), List{"10.0.0.1"});

  // Rewritten in place with the same size, its modification time put back:
  // the change time still moves.
  // (One tick of the file system's clock first, or the change time could not
  // move either.)
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto mtime = fs::last_write_time(file());
  write_file(file(), "nameserver 10.0.0.2\n");
  fs::last_write_time(file(), mtime);
  settle();
  EXPECT_EQ(cache.servers(), List{"10.0.0.2"});

  // Replaced by another file, as systemd-resolved does it (rename over).
  write_file(dir_ / "new", "nameserver 10.0.0.3\n");
  fs::rename(dir_ / "new", file());
  settle();
  EXPECT_EQ(cache.servers(), List{"10.0.0.3"});

  // Gone, then back.
  fs::remove(file());
  EXPECT_EQ(cache.servers(), List{});
  write_file(file(), "nameserver 10.0.0.4\n");
  settle();
  EXPECT_EQ(cache.servers(), List{"10.0.0.4"});
  EXPECT_EQ(cache.servers(), List{"10.0.0.4"});
  EXPECT_EQ(cache.file_reads(), 4);
}

TEST_F(LinkDnsCacheTest, AFileChangedWithinTheLastSecondIsReadAgain) {
  write_file(file(), "nameserver 10.0.0.1\n");
  settle();
  now_.tv_sec -= 2;  // the clock stands at the file's own change time
  auto cache = make_cache();
  EXPECT_EQ(cache.servers(), List{"10.0.0.1"});
  EXPECT_EQ(cache.servers(), List{"10.0.0.1"});
  EXPECT_EQ(cache.file_reads(), 2);
  now_.tv_sec += 2;
  EXPECT_EQ(cache.servers(), List{"10.0.0.1"});
  EXPECT_EQ(cache.servers(), List{"10.0.0.1"});
  EXPECT_EQ(cache.file_reads(), 3);
}

TEST_F(LinkDnsCacheTest, ASpoiledFileIsCachedAsEmpty) {
  write_file(file(), "nameserver \n");
  settle();
  auto cache = make_cache();
  EXPECT_EQ(cache.servers(), List{});
  EXPECT_EQ(cache.servers(), List{});
  EXPECT_EQ(cache.file_reads(), 1);
}

}  // namespace
}  // namespace q72test
