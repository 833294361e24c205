// The DNS redirect rules through the `dns-off` action and the guard's
// install, against the real nat table of the test's namespace.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/process.h"
#include "tests/q72_root_helper/guard_process.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/q72_root_helper/stub_resolver.h"
#include "tests/support/sandbox_env.h"

namespace {

using namespace std::chrono_literals;
using q72test::iptables_rules;
using q72test::run;
using q72test::run_helper;
using q72test::run_ok;

// The tests put DNAT rules into the nat OUTPUT chain, run the helper or the guard as a process of
// its own, and then count which rules the kernel still holds. The fixture flushes the chain before
// each test, so counting starts at zero, but the steps inside one test share the chain. UDP and
// TCP are counted apart because each rule is deleted up to its own limit.
const std::vector<std::string> UDP_RULE_ARGS = {"OUTPUT", "-p", "udp", "-d", "127.0.0.53", "--dport", "53",
                                           "-j", "DNAT", "--to-destination", "127.0.0.1:5354"};
const std::vector<std::string> TCP_RULE_ARGS = {"OUTPUT", "-p", "tcp", "-d", "127.0.0.53", "--dport", "53",
                                           "-j", "DNAT", "--to-destination", "127.0.0.1:5354"};

void add_copies(const std::vector<std::string>& rule, int n) {
  // The rule arguments start with the chain name, so this has to end in -A. iptables appends
  // without looking for duplicates, so n calls leave n equal rules, and n = 0 leaves the chain as
  // it was.
  std::vector<std::string> cmd = {"iptables", "-w", "5", "-t", "nat", "-A"};
  cmd.insert(cmd.end(), rule.begin(), rule.end());
  for (int i = 0; i < n; ++i) run_ok(cmd);
}

size_t copies(const std::string& proto) {
  const auto rules = iptables_rules("nat", "OUTPUT");
  // Matches by protocol and target only, not by address or port, so a count of zero means that no
  // DNAT rule of that protocol is left at all.
  return static_cast<size_t>(std::count_if(rules.begin(), rules.end(), [&](const std::string& r) {
    return r.find("-p " + proto) != std::string::npos && r.find("DNAT") != std::string::npos;
  }));
}

class DnsOff : public ::testing::Test {
 protected:
  void SetUp() override { run_ok({"iptables", "-w", "5", "-t", "nat", "-F", "OUTPUT"}); }
};

TEST_F(DnsOff, DeletesAtMostFiveCopiesPerRule) {
  struct Step {
    int udp_before, tcp_before;
    std::string line;
    int code;
    size_t udp_after, tcp_after;
  };
  const Step steps[] = {
      {0, 0, "{\"ok\": true}\n", 0, 0, 0},
      {2, 1, "{\"ok\": true}\n", 0, 0, 0},
      {7, 2, "{\"ok\": false}\n", 1, 2, 0},  // five deleted, two remain
      {0, 0, "{\"ok\": true}\n", 0, 0, 0},   // the next run takes the rest
  };
  // Nothing is flushed between steps, so the order of the rows matters. The zeros in the last row
  // mean that nothing is added: UDP starts there with the 7 - 5 = 2 copies left by the row before.
  for (const auto& s : steps) {
    add_copies(UDP_RULE_ARGS, s.udp_before);
    add_copies(TCP_RULE_ARGS, s.tcp_before);
    const auto r = run_helper({"dns-off"});
    EXPECT_EQ(r.out, s.line) << s.udp_before << "/" << s.tcp_before;
    EXPECT_EQ(r.code, s.code);
    EXPECT_EQ(copies("udp"), s.udp_after);
    EXPECT_EQ(copies("tcp"), s.tcp_after);
  }
}

// iptables failing for another reason than "no such rule" (here: no rights)
// must not be read as "the redirect is gone".
TEST_F(DnsOff, IptablesFailureIsNotReportedAsRemoved) {
  add_copies(UDP_RULE_ARGS, 1);
  add_copies(TCP_RULE_ARGS, 1);
  auto argv = q72test::helper_argv({"dns-off"});
  // setpriv goes in front, so only the helper and its children lose their rights. The copies()
  // calls below still run with those of the test.
  argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  const auto r = q72::run_process(argv, std::chrono::seconds(60));
  EXPECT_EQ(r.out, "{\"ok\": false}\n") << r.err;
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(copies("udp"), 1u);
  EXPECT_EQ(copies("tcp"), 1u);
}

// An iptables that refuses the TCP insert: the UDP rule already inserted must
// be taken away again before the guard gives up.
TEST_F(DnsOff, FailedInsertTakesBackWhatWentIn) {
  // The next line overwrites resolv.conf, so the test has to stop here unless /etc is private to
  // it.
  ASSERT_TRUE(q72test::is_private_layer("/etc"));
  q72test::write_file("/etc/resolv.conf", "nameserver 127.0.0.53\n");
  q72test::TempDir bin;
  // Looked up before the wrapper exists. The wrapper runs the real program by this full path; by
  // bare name it would find itself again.
  const std::string real = q72::find_program("iptables");
  ASSERT_FALSE(real.empty());
  // Only a call with both -I and tcp among its arguments fails. The UDP insert and the later
  // delete reach the real iptables, so there is a rule to take back and a way to do it.
  q72test::write_file(bin / "iptables",
                      "#!/bin/sh\n"
                      "for a in \"$@\"; do case \"$a\" in -I) ins=1;; tcp) tcp=1;; esac; done\n"
                      "if [ -n \"$ins\" ] && [ -n \"$tcp\" ]; then\n"
                      "  [ -n \"$Q72_TEST_IPT_ERROR\" ] && echo \"$Q72_TEST_IPT_ERROR\" >&2\n"
                      "  exit 1\n"
                      "fi\n"
                      "exec " + real + " \"$@\"\n");
  ::chmod((bin / "iptables").c_str(), 0755);
  const std::string path = "PATH=" + bin.path().string() + ":" + std::getenv("PATH");

  q72test::StubResolver resolver;
  // In the first case the text from stderr appears in the guard's line without its outer blanks;
  // in the second stderr is silent and a fixed sentence takes its place.
  const std::pair<std::string, std::string> cases[] = {
      {"Q72_TEST_IPT_ERROR=  tcp insert refused \n", "HATA: yönlendirme kurulamadı: tcp insert refused"},
      {"Q72_TEST_IPT_ERROR=", "HATA: yönlendirme kurulamadı: DNS yönlendirme kuralı eklenemedi."},
  };
  for (const auto& [error_env, line] : cases) {
    q72test::GuardProcess guard({"env", path, error_env});
    EXPECT_EQ(guard.first_line(), line);
    EXPECT_EQ(guard.wait_for(15s), 6);
    EXPECT_EQ(copies("udp"), 0u);
    EXPECT_EQ(copies("tcp"), 0u);
  }
}

}  // namespace
