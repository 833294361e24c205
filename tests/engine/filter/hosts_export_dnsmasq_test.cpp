// dnsmasq itself loads the export (as its addn-hosts file) and answers from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/constants.h"
#include "tests/engine/filter/filter_fixture.h"
#include "tests/support/peers.h"

using namespace q72;
using namespace q72test;

namespace {

std::string short_answer(uint16_t port, const std::string& name) {
  std::string out;
  // kdig fails when no reply came at all, so "" means an answer without records.
  const std::vector<std::string> argv = {"kdig", "@127.0.0.1", "-p", std::to_string(port), "+timeout=2", "+retry=0",
                                         "+short", name, "A"};
  EXPECT_EQ(run(argv, &out, 10), 0) << out;
  return out;
}

TEST(HostsExportDnsmasq, LoadsEveryLineAndAnswersOnlyTheBlockedNames) {
  FilterFixture fx;
  // The shipped rule asset, so dnsmasq reads an export of the real size.
  fx.paths.rules_bin = RULES_BIN_PATH;
  fx.write_extra("listed.example\nallowed.example\nx.api.github.com\n");
  fx.config.set("whitelist", Json::array({"allowed.example"}));
  fx.config.set("blacklist", Json::array({"own-block.example"}));
  auto filter = fx.make();
  const std::string file = read_file(fx.paths.hosts_export);
  const long lines = std::count(file.begin(), file.end(), '\n');
  ASSERT_GT(lines, 50000);

  const uint16_t port = free_local_port();
  PeerProcess dnsmasq("dnsmasq");
  dnsmasq.start({"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                 "--no-poll", "--bind-interfaces", "--listen-address=127.0.0.1", "--pid-file=", "--user=root",
                 "--log-facility=-", "--port=" + std::to_string(port),
                 "--addn-hosts=" + fx.paths.hosts_export.string()},
                udp_dns_ready("127.0.0.1", port));
  // Every line but the header is one name dnsmasq accepted.
  // (Its log reaches the test a little after it starts answering.)
  const std::regex loaded("read \\S+q72-blocklist.hosts - ([0-9]+) names");
  std::smatch m;
  std::string log;
  for (int i = 0; i < 100 && !std::regex_search(log = dnsmasq.output(), m, loaded); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(m.empty()) << log;
  EXPECT_EQ(std::stol(m[1]), lines - 1);

  for (const char* blocked : {"listed.example", "own-block.example", "doubleclick.net"})
    EXPECT_EQ(short_answer(port, blocked), "0.0.0.0\n") << blocked;
  // The allow list and the protected names keep their names out of the file,
  // and a hosts file covers no name below its own.
  for (const char* kept : {"allowed.example", "x.api.github.com", "sub.listed.example"})
    EXPECT_EQ(short_answer(port, kept), "") << kept;
}

}  // namespace
