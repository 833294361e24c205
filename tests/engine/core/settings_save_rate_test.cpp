// How often a busy resolver rewrites the settings file: the engine's
// listeners under a 10 s dnsperf flood inside the sandbox, with dnsdist
// answering on the profile's 1.1.1.1; every replacement of config.json
// (the save's rename) is seen through inotify.
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/service_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;

// Counts files renamed to `name` in `dir` since the last count.
class RenameCounter {
 public:
  RenameCounter(const std::filesystem::path& dir, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO) < 0) ADD_FAILURE() << "inotify";
  }
  ~RenameCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  int take() {
    int n = 0;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t len = ::read(fd_, buf, sizeof buf);
      if (len <= 0) return n;
      for (ssize_t off = 0; off < len;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (ev->len > 0 && name_ == ev->name) ++n;
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

 private:
  std::string name_;
  int fd_ = -1;
};

class SettingsSaveRateTest : public ServiceFixture {};

TEST_F(SettingsSaveRateTest, FloodOfQueriesSavesAtMostOnceEveryFiveSeconds) {
  TempDir dir;
  const TestCa ca = make_test_ca(dir / "ca");
  set_ssl_cert_file(ca);
  DnsdistPeer doh(ca);
  // Protection off: no guard; every name goes through the cache.
  auto svc = make_service(q72::Platform::Linux,
                          R"({"schema_version": 4, "enabled": false, "dns_profile": "CLOUDFLARE_QUAD9_FAILOVER"})");
  svc->start_background_servers();
  ASSERT_TRUE(svc->wait_for_servers(5s));

  {
    std::ofstream names(dir / "names.txt");
    for (int i = 0; i < 50; ++i) names << "host" << i << ".example.org A\n";
  }
  RenameCounter renames(config_dir(), "config.json");
  renames.take();
  const long long before = owners(*svc).stats().total_queries();
  std::string out;
  const int rc = run({"dnsperf", "-s", "127.0.0.1", "-p", "5354", "-d", (dir / "names.txt").string(), "-l", "10",
                      "-Q", "3000", "-c", "4", "-t", "2"},
                     &out, 60);
  const int during = renames.take();
  const long long counted = owners(*svc).stats().total_queries() - before;
  ASSERT_EQ(rc, 0) << out;
  ASSERT_GT(counted, 5000) << "the flood did not reach the engine\n" << out;
  EXPECT_GE(during, 1) << "the counters never reached the settings file";
  EXPECT_LE(during, 3) << counted << " queries";

  // Clean-up saves at once (a background save of the last counts would
  // still be waiting out its gap), with the newest counts.
  svc->cleanup();
  EXPECT_EQ(saved_config()["total_queries"].get<long long>(), owners(*svc).stats().total_queries());
}

}  // namespace
}  // namespace q72test
