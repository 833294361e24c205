// The dnsmasq configuration: nine lines for the selected profile, written
// only where dnsmasq is installed, and accepted by the real dnsmasq.
#include "common/process.h"
#include "common/text_util.h"
#include "tests/support/service_fixture.h"
#include "tests/engine/sysnet/sysnet_test_util.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

namespace fs = std::filesystem;

class DnsmasqConfigTest : public ServiceFixture {
 protected:
  fs::path conf() const { return config_dir() / "dnsmasq-q72.conf"; }
  // The order is part of the expectation: callers compare the whole list, so a missing, extra or
  // moved line fails. The primary server comes before the secondary, and the last line carries the
  // full path inside this test's own configuration folder.
  std::vector<std::string> want_lines(const std::string& primary, const std::string& secondary) const {
    return {"# Q72 Torvel Yerel DNSmasq Yapılandırması",
            "port=5355",
            "listen-address=127.0.0.1",
            "bind-interfaces",
            "no-resolv",
            "server=" + primary,
            "server=" + secondary,
            "cache-size=4096",
            "addn-hosts=" + (config_dir() / "q72-blocklist.hosts").string()};
  }
};

TEST_F(DnsmasqConfigTest, EachProfileGivesNineLinesThatDnsmasqAccepts) {
  ASSERT_FALSE(q72::find_program("dnsmasq").empty()) << "dnsmasq-base is part of the build's packages";
  struct Case {
    const char* what;
    std::optional<std::string> key;  // nullopt: no dns_profile setting
    const char* primary;
    const char* secondary;
  };
  const Case cases[] = {
      {"family", "CLOUDFLARE_FAMILY", "1.1.1.3", "1.0.0.3"},
      {"failover", "CLOUDFLARE_QUAD9_FAILOVER", "1.1.1.1", "9.9.9.9"},
      {"security", "CLOUDFLARE_SECURITY", "1.1.1.2", "1.0.0.2"},
      {"quad9", "QUAD9_SECURITY", "9.9.9.9", "149.112.112.112"},
      {"a key that names no profile", "NO_SUCH_PROFILE", "1.1.1.1", "9.9.9.9"},
      {"no setting at all", std::nullopt, "1.1.1.1", "9.9.9.9"},
  };
  auto svc = make_service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owners(*svc).config().edit([&c](q72::Json& d) {
      if (c.key) {
        d["dns_profile"] = *c.key;
      } else {
        d.erase("dns_profile");
      }
    });
    fs::remove(config_dir() / "q72-blocklist.hosts");  // named whether or not it exists
    const int before = notified();
    owners(*svc).host_network().write_local_dnsmasq_config();
    const std::string text = read_file(conf());
    ASSERT_FALSE(text.empty());
    // Line ends are checked on the raw text, since the comparison of split lines below is about
    // content alone.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(q72::split_lines(text), want_lines(c.primary, c.secondary));
    // Writing the file must not count as a change that listeners hear about.
    EXPECT_EQ(notified(), before);
    std::string out;
    // With --test dnsmasq only parses the file given by -C and exits, so no server is started and
    // no port is taken.
    EXPECT_EQ(run({"dnsmasq", "--test", "-C", conf().string()}, &out), 0) << out;
  }
  EXPECT_TRUE(svc->command_logs_snapshot().size() <= 1u) << "only the start-up proxy clean-up";
}

TEST_F(DnsmasqConfigTest, WindowsLineEndsAndTheWindowsApplyLeavesTheFileAlone) {
  auto svc = make_service(q72::Platform::Windows);
  owners(*svc).host_network().write_local_dnsmasq_config();
  const std::string text = read_file(conf());
  std::string want;
  // The last line ends in \r\n too, and the comparison is byte for byte.
  for (const auto& l : want_lines("1.1.1.3", "1.0.0.3")) want += l + "\r\n";
  EXPECT_EQ(text, want);

  owners(*svc).config().set("dns_profile", "QUAD9_SECURITY");
  svc->apply_dns_and_mtu_settings();
  EXPECT_EQ(read_file(conf()), want) << "the file follows a profile change on Linux only";
}

TEST_F(DnsmasqConfigTest, WithoutDnsmasqNothingIsWrittenAndAnOldFileStays) {
  auto svc = make_service();
  write_file(conf(), "old\n");
  TempDir bin;
  // PATH is replaced only after the service has started, and from here on it names a single folder
  // that holds no dnsmasq. Both ways to the file are then tried, the direct write and the apply
  // after a profile change.
  ScopedEnv path(EnvVars{{"PATH", standins_without(bin, {}).string()}});
  owners(*svc).host_network().write_local_dnsmasq_config();
  owners(*svc).config().set("dns_profile", "QUAD9_SECURITY");
  const auto r = svc->apply_dns_and_mtu_settings();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(read_file(conf()), "old\n");
}

TEST_F(DnsmasqConfigTest, LinuxApplyRewritesTheFileForTheNewProfile) {
  auto svc = make_service();
  // This first write leaves the family servers in the file, so the Quad9 addresses found at the
  // end can only come from the apply.
  owners(*svc).host_network().write_local_dnsmasq_config();
  owners(*svc).config().set("dns_profile", "QUAD9_SECURITY");
  svc->apply_dns_and_mtu_settings();
  EXPECT_EQ(q72::split_lines(read_file(conf())), want_lines("9.9.9.9", "149.112.112.112"));
}

TEST_F(DnsmasqConfigTest, AMissingFolderIsNoFailure) {
  auto svc = make_service();
  // The folder goes after the service has started. The write must then neither throw, which would
  // fail the test, nor create the folder again.
  fs::remove_all(config_dir());
  owners(*svc).host_network().write_local_dnsmasq_config();
  EXPECT_FALSE(fs::exists(config_dir()));
}

}  // namespace
}  // namespace q72test
