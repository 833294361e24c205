/*
 * Feeds parse_helper_args lists that start after the program name and checks the kind of outcome,
 * then the fields of a run or the text of a refusal. Usage and help are compared as whole strings,
 * so a changed blank or line break fails too. The parser hands on the split list as raw text, and
 * split_ip_list, tested last, is what cuts it into pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "q72_root_helper/cli/command_line.h"

using namespace q72::root_helper;
using Kind = ParsedCommandLine::Kind;

namespace {

using Args = std::vector<std::string>;

TEST(HelperCommandLine, RefusesWhatTheParserDoesNotDefine) {
  // Numbers must be plain decimal integers that fit an int: 2147483648 is one above the largest
  // 32-bit value. In the last list --mtu is not taken as the value of --iface, which is therefore
  // left without one. Action names and choices are case-sensitive.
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
  // Options left out give wlp0s20f3, 1280 and up. When one is repeated the last wins, so 1400 then
  // 1300 gives 1300. A value may be negative, as -5 shows, and the parser sets no MTU range of its
  // own. An empty value after "=" is accepted, blanks around a name are kept, and --enable and
  // --disable may both be set, which leaves checking them to the code that uses the result.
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
    // The fields are worth comparing just for a run, so the first list that is refused ends the
    // test and prints its error.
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
  // The last list holds an action that would be refused by itself, which shows that help is
  // settled before the action is judged.
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"mtu", "--help"}, Args{"--help", "NOPE"}})
    EXPECT_EQ(parse_helper_args(args).kind, Kind::Help) << ::testing::PrintToString(args);
  EXPECT_NE(helper_help("prog").find("Q72 Torvel Root Helper"), std::string::npos);
}

// The texts a user or a script reads, exactly as they have always been
// written, now that they are put together from the shared names.
TEST(HelperCommandLine, UsageHelpAndRefusalsReadAsBefore) {
  // The pieces join into a single line with one line break at its end. The help text must begin
  // with this same string, so the two cannot drift apart.
  const std::string usage =
      "usage: prog [-h] [--iface IFACE] [--mtu MTU] [--enable] [--disable] [--wg-action {up,down}]"
      " [--conf CONF] [--split-ips SPLIT_IPS] {mtu,killswitch,wireguard,reset-network,dns-guard,dns-off}\n";
  EXPECT_EQ(helper_usage("prog"), usage);
  EXPECT_EQ(helper_help("prog"), usage +
                                     "\n"
                                     "Q72 Torvel Root Helper\n"
                                     "\n"
                                     "positional arguments:\n"
                                     "  {mtu,killswitch,wireguard,reset-network,dns-guard,dns-off}\n"
                                     "\n"
                                     "options:\n"
                                     "  -h, --help            show this help message and exit\n"
                                     "  --iface IFACE\n"
                                     "  --mtu MTU\n"
                                     "  --enable\n"
                                     "  --disable\n"
                                     "  --wg-action {up,down}\n"
                                     "  --conf CONF\n"
                                     "  --split-ips SPLIT_IPS\n");
  // Each message names the argument at fault and quotes just the bad value: for --enable=yes that
  // is 'yes', without the option or the equals sign. A bad number and one that is too large get
  // different texts.
  const struct {
    Args args;
    const char* error;
  } cases[] = {
      {{"MTU"},
       "argument action: invalid choice: 'MTU' (choose from 'mtu', 'killswitch', 'wireguard', 'reset-network', "
       "'dns-guard', 'dns-off')"},
      {{"wireguard", "--wg-action", "left"}, "argument --wg-action: invalid choice: 'left' (choose from 'up', 'down')"},
      {{"mtu", "--mtu", "abc"}, "argument --mtu: invalid int value: 'abc'"},
      {{"mtu", "--mtu=2147483648"}, "argument --mtu: value out of range: '2147483648'"},
      {{"mtu", "--conf"}, "argument --conf: expected one argument"},
      {{"killswitch", "--enable=yes"}, "argument --enable: ignored explicit argument 'yes'"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_helper_args(c.args).error, c.error) << ::testing::PrintToString(c.args);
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
