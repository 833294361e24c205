// What the engine and the helper share: the health query's wire bytes and
// the one-line summary of a failed step.
#include <gtest/gtest.h>

#include <string>

#include "common/helper_protocol.h"

namespace {

TEST(HelperProtocol, HealthQueryIsTheGuardsQueryByteForByte) {
  // The bytes the guard has always sent; an engine of an earlier release
  // answers exactly these.
  const unsigned char before[] = {
      0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x07, '_',  'h',  'e',  'a',  'l',  't',  'h',                           //
      0x03, 'q',  '7',  '2',                                                   //
      0x08, 'i',  'n',  't',  'e',  'r',  'n',  'a',  'l',  0x00,              //
      0x00, 0x01, 0x00, 0x01};
  EXPECT_EQ(std::string(q72::HEALTH_QUERY_MESSAGE.begin(), q72::HEALTH_QUERY_MESSAGE.end()),
            std::string(std::begin(before), std::end(before)));
}

TEST(HelperProtocol, FailedStepIsOneLine) {
  const struct {
    const char* what;
    const char* cmd;
    const char* err;
    const char* out;
    const char* line;
  } cases[] = {
      {"stderr's first line", "iptables -w 5 -N Q72", "iptables: Chain already exists.\nmore\n", "",
       "iptables -w 5 -N Q72: iptables: Chain already exists."},
      {"stdout when stderr is empty", "ip link del dev q72wg0", "", "  Cannot find device\n",
       "ip link del dev q72wg0: Cannot find device"},
      {"stderr wins over stdout", "cmd", "said on stderr", "said on stdout", "cmd: said on stderr"},
      {"blank lines before the text", "cmd", "\n \r\n  late line \n", "", "cmd: late line"},
      {"stderr of blanks only gives way to stdout", "cmd", " \n\t\n", "from stdout", "cmd: from stdout"},
      {"nothing said: the command alone", "ip6tables -w 5 -F", "", "", "ip6tables -w 5 -F"},
      {"the command trimmed to its first line", " ip route \nflush", "", "", "ip route"},
  };
  for (const auto& c : cases) EXPECT_EQ(q72::failed_step_line(c.cmd, c.err, c.out), c.line) << c.what;
}

}  // namespace
