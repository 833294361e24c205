// The `mtu` action against a real link and the real mangle table of the
// test's namespace.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/sandbox_env.h"

namespace {

using q72test::iptables_rules;
using q72test::result_of;
using q72test::run;
using q72test::run_helper;
using q72test::run_ok;

// Spelled the way `iptables -S` lists the rule, with the `-m tcp` that the listing adds, because
// lines are compared as whole strings.
const char* MSS_RULE = "-A POSTROUTING -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu";

// Counts exact copies, so a rule appended twice shows up as 2 and a missing one as 0.
size_t clamp_rule_count() {
  const auto rules = iptables_rules("mangle", "POSTROUTING");
  return static_cast<size_t>(std::count(rules.begin(), rules.end(), MSS_RULE));
}

// With `-o` the link is printed on one line. " mtu " is five characters long, so the number starts
// at `at + 5` and runs to the next space: " mtu 1500 qdisc" gives "1500". Empty when the line has
// no mtu field.
std::string link_mtu(const std::string& dev) {
  const std::string out = run_ok({"ip", "-o", "link", "show", "dev", dev});
  const size_t at = out.find(" mtu ");
  if (at == std::string::npos) return "";
  const size_t end = out.find(' ', at + 5);
  return out.substr(at + 5, end - at - 5);
}

class MtuAction : public ::testing::Test {
 protected:
  // A d0 left by an earlier run would make the add fail, so it is deleted first; the result is
  // ignored because usually there is none. The flush lets each test start with no clamp rule,
  // which the counts of 0 and 1 rely on.
  void SetUp() override {
    run({"ip", "link", "del", "d0"});
    run_ok({"ip", "link", "add", "d0", "type", "veth", "peer", "name", "d1"});
    run_ok({"iptables", "-w", "5", "-t", "mangle", "-F", "POSTROUTING"});
  }
  // Deleting one end of a veth pair removes the other, so d1 needs no step of its own.
  void TearDown() override { run({"ip", "link", "del", "d0"}); }
};

TEST_F(MtuAction, SetsClampedMtuAndAddsTheClampRuleOnce) {
  // The blanks around d0 must be trimmed: the output below names the interface without them.
  const auto first = run_helper({"mtu", "--iface", " d0 ", "--mtu", "9000"});
  EXPECT_EQ(first.code, 0) << first.err;
  // Compared as raw text, so key order, spacing and the final line feed are checked too, which
  // parsed JSON would not show.
  EXPECT_EQ(first.out,
            "{\"ok\": true, \"mtu\": 1500, \"interface\": \"d0\", \"logs\": ["
            "{\"cmd\": \"ip link set dev d0 mtu 1500\", \"rc\": 0, \"stdout\": \"\", \"stderr\": \"\"}, "
            "{\"cmd\": \"iptables MSS clamp-to-pmtu\", \"rc\": 0, \"stdout\": \"\", \"stderr\": \"\"}]}\n");
  EXPECT_EQ(link_mtu("d0"), "1500");
  EXPECT_EQ(clamp_rule_count(), 1u);

  const auto second = run_helper({"mtu", "--iface=d0", "--mtu=9000"});
  auto r = result_of(second);
  EXPECT_EQ(r["ok"], true);
  ASSERT_EQ(r["logs"].size(), 1u) << second.out;  // the rule was there: no append record
  EXPECT_EQ(r["logs"][0]["cmd"], "ip link set dev d0 mtu 1500");
  EXPECT_EQ(clamp_rule_count(), 1u);
}

TEST_F(MtuAction, ClampsTheRequestedValueInto1280To1500) {
  // Covers both bounds, a value on each side of them, one in between, and zero and a negative
  // number, which are raised to 1280 rather than refused.
  const std::pair<const char*, int> cases[] = {
      {"9000", 1500}, {"576", 1280}, {"1420", 1420}, {"1280", 1280}, {"1500", 1500}, {"-5", 1280}, {"0", 1280},
  };
  for (const auto& [asked, applied] : cases) {
    auto r = result_of(run_helper({"mtu", "--iface", "d0", "--mtu", asked}));
    EXPECT_EQ(r["ok"], true) << asked;
    ASSERT_TRUE(r["mtu"].is_number_integer()) << asked;
    EXPECT_EQ(r["mtu"], applied) << asked;
    // Only the first record is read: the clamp rule stays from one round to the next, so its own
    // record appears just when the rule is first added.
    EXPECT_EQ(r["logs"][0]["cmd"], "ip link set dev d0 mtu " + std::to_string(applied));
    EXPECT_EQ(link_mtu("d0"), std::to_string(applied)) << asked;
  }
}

TEST_F(MtuAction, MissingInterfaceFailsButStillEnsuresTheClampRule) {
  // 1400 lies within the range and comes back unchanged. The link step fails, yet the second
  // record and the rule count show that the action went on.
  auto r = result_of(run_helper({"mtu", "--iface", "nosuch0", "--mtu", "1400"}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["mtu"], 1400);
  EXPECT_EQ(r["interface"], "nosuch0");
  ASSERT_EQ(r["logs"].size(), 2u);
  EXPECT_NE(r["logs"][0]["rc"], 0);
  EXPECT_FALSE(r["logs"][0]["stderr"].get<std::string>().empty());
  EXPECT_EQ(r["logs"][1]["cmd"], "iptables MSS clamp-to-pmtu");
  EXPECT_EQ(clamp_rule_count(), 1u);
}

// A check that fails for another reason than "no such rule" (here: no rights
// to read the rule set) must not lead to an append.
TEST_F(MtuAction, FailedCheckIsRecordedAndAppendsNothing) {
  auto argv = q72test::helper_argv({"mtu", "--iface", "d0", "--mtu", "1400"});
  // Placed before the executable, setpriv starts the helper as uid and gid 65534 without
  // supplementary groups.
  argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  std::string out;
  // The exit code is 0 even though the result says ok is false, so the failure has to be read from
  // the JSON.
  ASSERT_EQ(run(argv, &out), 0) << out;
  auto r = nlohmann::ordered_json::parse(out.substr(0, out.find('\n')));
  EXPECT_EQ(r["ok"], false);  // not root: the link refuses the change
  ASSERT_EQ(r["logs"].size(), 2u) << out;
  EXPECT_EQ(r["logs"][1]["cmd"], "iptables MSS clamp-to-pmtu");
  EXPECT_NE(r["logs"][1]["rc"], 0);
  // iptables answers 1 when the checked rule does not exist. Another non-zero code shows that the
  // check itself failed, the case in which nothing may be appended.
  EXPECT_NE(r["logs"][1]["rc"], 1);
  EXPECT_EQ(clamp_rule_count(), 0u);
}

}  // namespace
