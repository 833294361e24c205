// The helper's command line as the engine meets it: the real executable, its
// exit codes, its one result line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/q72_root_helper/helper_process.h"
#include "tests/support/sandbox_env.h"

// The tests start the helper as a child process and judge it by its exit code, stdout and stderr.
// They hold two kinds of failure apart: a bad command line ends with code 2, a usage text on
// stderr and an empty stdout, while a refused action ends with code 0 and one JSON line on stdout.
// The last test spawns the child by hand, because it needs a stdout that nobody reads, and passes
// environ on to it.
extern char** environ;

namespace {

using q72test::result_of;
using q72test::run_helper;

TEST(HelperCli, ExitCodesAndOutputs) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string stdout_text;  // exact; empty means nothing on stdout
    std::string stderr_part;  // must occur on stderr
  };
  const std::string bad_iface = "{\"ok\": false, \"error\": \"Geçersiz ağ arayüzü adı.\", \"logs\": []}\n";
  // 99999999999 consists of digits but does not fit a 32-bit int, hence "out of range" and not a
  // complaint about its form. The value -eth0 is joined with an equals sign so that its dash stays
  // part of the value. Bad interface names get past the parser and are refused by the action, so
  // they end with code 0.
  const Case cases[] = {
      {{}, 2, "", "required: action"},
      {{"bogus"}, 2, "", "invalid choice: 'bogus'"},
      {{"MTU"}, 2, "", "invalid choice: 'MTU'"},
      {{"mtu", "--mtu", "abc"}, 2, "", "argument --mtu"},
      {{"mtu", "--mtu", "99999999999"}, 2, "", "out of range"},
      {{"wireguard", "--wg-action", "left"}, 2, "", "argument --wg-action"},
      {{"mtu", "--nope"}, 2, "", "unrecognized arguments: --nope"},
      {{"mtu", "--iface"}, 2, "", "expected one argument"},
      {{"mtu", "--iface", "bad:name"}, 0, bad_iface, ""},
      {{"--iface=-eth0", "mtu"}, 0, bad_iface, ""},
      {{"mtu", "--iface", "   "}, 0, bad_iface, ""},
  };
  for (const auto& c : cases) {
    const auto run = run_helper(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.code, c.code) << what << "\n" << run.err;
    EXPECT_EQ(run.out, c.stdout_text) << what;
    if (c.code == 2) {
      EXPECT_EQ(run.err.rfind("usage: ", 0), 0u) << what << "\n" << run.err;
    }
    // An empty stderr_part is found in any text, so those rows say nothing about stderr.
    EXPECT_NE(run.err.find(c.stderr_part), std::string::npos) << what << "\n" << run.err;
  }
}

TEST(HelperCli, HelpGoesToStdoutWithExitZero) {
  const auto run = run_helper({"--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out.rfind("usage: ", 0), 0u);
  EXPECT_NE(run.out.find("Q72 Torvel Root Helper"), std::string::npos);
  for (const char* opt : {"--iface", "--mtu", "--enable", "--disable", "--wg-action", "--conf", "--split-ips"})
    EXPECT_NE(run.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(run.err, "");
}

// The tunnel action through the real executable and this machine's kernel,
// which has no WireGuard family: every refusal is one line, exit code 0.
TEST(HelperCli, TunnelActionLines) {
  q72test::TempDir dir;
  const std::string key = "ERERERERERERERERERERERERERERERERERERERERERE=";
  q72test::write_file(dir / "q72wg0.conf",
                      "[Interface]\nPrivateKey = " + key +
                          "\nAddress = 10.2.0.2/32\n[Peer]\nPublicKey = IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=\n"
                          "Endpoint = 192.0.2.1:51820\n");
  auto refusal = [](const std::string& error) {
    return "{\"ok\": false, \"active\": false, \"error\": \"" + error + "\", \"logs\": []}\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // In the last row the blank entry between the commas is passed over, and the error names the
  // first entry that is neither an address nor a network.
  const Case cases[] = {
      {{"wireguard", "--wg-action", "up"}, refusal("WireGuard yapılandırma dosyası bulunamadı veya normal dosya değil.")},
      {{"wireguard", "--conf", (dir / "q72wg0.conf").string(), "--mtu", "1400"},
       refusal("WireGuard çekirdek modülü hatası: [Errno 2] No such file or directory")},
      {{"wireguard", "--wg-action", "down", "--split-ips", "10.0.0.0/8, ,bad one"},
       refusal("Geçersiz Split Tunnel IP/CIDR: bad one")},
  };
  for (const auto& c : cases) {
    const auto run = run_helper(c.args);
    EXPECT_EQ(run.code, 0) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.out, c.line);
    // The configuration file holds this private key, and no answer may repeat it.
    EXPECT_EQ(run.out.find(key), std::string::npos);
  }
  // The refused start must not leave an interface behind; ip fails when the device does not exist.
  EXPECT_NE(q72test::run({"ip", "link", "show", "dev", "q72wg0"}), 0);

  // Taking down a tunnel that is not there counts as success, with a single record.
  const auto down = run_helper({"wireguard", "--wg-action", "down"});
  EXPECT_EQ(down.code, 0);
  auto r = result_of(down);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  // The order counts too: keys sorted by name would read active, logs, ok.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "active", "logs"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["active"], false);
  ASSERT_EQ(r["logs"].size(), 1u);
  EXPECT_EQ(r["logs"][0]["cmd"], "ip link del dev q72wg0");
}

// A reader that is gone before the line is written: the helper must not die
// of SIGPIPE, and must not claim success either.
TEST(HelperCli, UnwritableResultLineExitsNonZero) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy on descriptor 1 does not inherit close-on-exec, so it is the one pipe end the child
  // keeps. The read end is already closed, so writing there can only fail.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // With a readable stdout this call ends with code 0, as the table above shows, so the 1 expected
  // below comes from the failed write.
  const auto argv_s = q72test::helper_argv({"mtu", "--iface", "bad:name"});
  std::vector<char*> argv;
  // The pointers lead into argv_s, which has to live until the spawn is done.
  for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
  // itself, with 0 for success.
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  // Checked first, since WEXITSTATUS has a meaning only for a child that exited by itself.
  ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
  EXPECT_EQ(WEXITSTATUS(st), 1);
}

}  // namespace
