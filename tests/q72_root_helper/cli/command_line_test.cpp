#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "q72_root_helper/cli/command_line.h"

using namespace q72::root_helper;
using Kind = ParsedCommandLine::Kind;

namespace {

using Args = std::vector<std::string>;

TEST(HelperCommandLine, RefusesWhatTheParserDoesNotDefine) {
  const Args refused[] = {
      {},
      {"MTU"},
      {"Mtu"},
      {"mtu", "extra"},
      {"mtu", "--bogus"},
      {"mtu", "--iface"},
      {"mtu", "--mtu"},
      {"mtu", "--mtu", "abc"},
      {"mtu", "--mtu", "14.5"},
      {"mtu", "--mtu", "1_400"},
      {"mtu", "--mtu=2147483648"},
      {"mtu", "--mtu", "-99999999999999999999"},
      {"wireguard", "--wg-action", "sideways"},
      {"wireguard", "--wg-action=UP"},
      {"killswitch", "--enable=yes"},
      {"mtu", "--iface", "--mtu", "1400"},
  };
  for (const auto& args : refused) {
    const auto p = parse_helper_args(args);
    EXPECT_EQ(p.kind, Kind::Refused) << ::testing::PrintToString(args);
    EXPECT_FALSE(p.error.empty());
  }
}

TEST(HelperCommandLine, ReadsOptionsInEitherFormAndAnyOrder) {
  struct Case {
    Args args;
    std::string action, iface;
    int mtu;
    bool enable, disable;
    std::string wg_action, conf, split_ips;
  };
  const Case cases[] = {
      {{"mtu"}, "mtu", "wlp0s20f3", 1280, false, false, "up", "", ""},
      {{"--mtu=1420", "mtu", "--iface", "eth0"}, "mtu", "eth0", 1420, false, false, "up", "", ""},
      {{"mtu", "--mtu", "1400", "--mtu", "1300"}, "mtu", "wlp0s20f3", 1300, false, false, "up", "", ""},
      {{"mtu", "--mtu", "-5"}, "mtu", "wlp0s20f3", -5, false, false, "up", "", ""},
      {{"mtu", "--mtu", "+9000"}, "mtu", "wlp0s20f3", 9000, false, false, "up", "", ""},
      {{"mtu", "--iface", " d0 "}, "mtu", " d0 ", 1280, false, false, "up", "", ""},
      {{"mtu", "--iface="}, "mtu", "", 1280, false, false, "up", "", ""},
      {{"killswitch", "--enable", "--disable"}, "killswitch", "wlp0s20f3", 1280, true, true, "up", "", ""},
      {{"killswitch", "--split-ips=,, 10.0.0.0/8 ,"}, "killswitch", "wlp0s20f3", 1280, false, false, "up", "",
       ",, 10.0.0.0/8 ,"},
      {{"--wg-action", "down", "wireguard", "--conf=/x/q72wg0.conf"}, "wireguard", "wlp0s20f3", 1280, false,
       false, "down", "/x/q72wg0.conf", ""},
      {{"dns-off", "--iface", "ignored0"}, "dns-off", "ignored0", 1280, false, false, "up", "", ""},
      {{"--", "reset-network"}, "reset-network", "wlp0s20f3", 1280, false, false, "up", "", ""},
  };
  for (const auto& c : cases) {
    const auto p = parse_helper_args(c.args);
    ASSERT_EQ(p.kind, Kind::Run) << ::testing::PrintToString(c.args) << ": " << p.error;
    EXPECT_EQ(p.args.action, c.action);
    EXPECT_EQ(p.args.iface, c.iface);
    EXPECT_EQ(p.args.mtu, c.mtu);
    EXPECT_EQ(p.args.enable, c.enable);
    EXPECT_EQ(p.args.disable, c.disable);
    EXPECT_EQ(p.args.wg_action, c.wg_action);
    EXPECT_EQ(p.args.conf, c.conf);
    EXPECT_EQ(p.args.split_ips, c.split_ips);
  }
}

TEST(HelperCommandLine, HelpWinsWhereverItStands) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"mtu", "--help"}, Args{"--help", "NOPE"}})
    EXPECT_EQ(parse_helper_args(args).kind, Kind::Help) << ::testing::PrintToString(args);
  EXPECT_NE(helper_help("prog").find("Q72 Torvel Root Helper"), std::string::npos);
}

TEST(HelperCommandLine, SplitListKeepsPiecesAsWritten) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {",, 10.8.0.0/24 ,", {" 10.8.0.0/24 "}},
      {" ,\t, ", {}},
      {"1.1.1.1,abc,1.1.1.1", {"1.1.1.1", "abc", "1.1.1.1"}},
      {"10.0.0.0/8", {"10.0.0.0/8"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_ip_list(c.text), c.pieces) << "'" << c.text << "'";
}

}  // namespace
