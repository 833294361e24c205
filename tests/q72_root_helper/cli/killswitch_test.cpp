// The kill switch in the real filter table, with real DNS peers in a second
// namespace behind a veth pair.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "common/process.h"

#include "tests/q72_root_helper/helper_process.h"
#include "tests/q72_root_helper/peer_netns.h"
#include "tests/support/sandbox_env.h"

namespace {

using q72test::iptables_rules;
using q72test::result_of;
using q72test::run;
using q72test::run_helper;
using q72test::run_ok;

const std::vector<std::string> CHAIN_WITHOUT_SPLITS = {
    "-N Q72_KILLSWITCH",
    "-A Q72_KILLSWITCH -o lo -j ACCEPT",
    "-A Q72_KILLSWITCH -d 127.0.0.0/8 -j ACCEPT",
    "-A Q72_KILLSWITCH -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT",
    "-A Q72_KILLSWITCH -d 192.168.0.0/16 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 10.0.0.0/8 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 172.16.0.0/12 -j ACCEPT",
    "-A Q72_KILLSWITCH -p udp -m udp --dport 67:68 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 160.79.104.0/23 -j ACCEPT",
    "-A Q72_KILLSWITCH -o q72wg0 -j ACCEPT",
    "-A Q72_KILLSWITCH -o wg+ -j ACCEPT",
    "-A Q72_KILLSWITCH -m mark --mark 0xca6c -j ACCEPT",
    "-A Q72_KILLSWITCH -m mark --mark 0x54 -j ACCEPT",
    "-A Q72_KILLSWITCH -p udp -m udp --dport 51820 -j ACCEPT",
    "-A Q72_KILLSWITCH -p tcp -m multiport --dports 25,110,143,465,587,993,995,2525,4190,2095,2096 -j ACCEPT",
    "-A Q72_KILLSWITCH -p tcp -m multiport --dports 20,21,22,2082,2083,2086,2087,8443 -j ACCEPT",
    "-A Q72_KILLSWITCH -p tcp -m tcp --dport 443 -j ACCEPT",
    "-A Q72_KILLSWITCH -p udp -m udp --dport 123 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 1.1.1.1/32 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 1.0.0.1/32 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 1.1.1.2/32 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 1.0.0.2/32 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 1.1.1.3/32 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 1.0.0.3/32 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 9.9.9.9/32 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 149.112.112.112/32 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 9.9.9.10/32 -j ACCEPT",
    "-A Q72_KILLSWITCH -d 149.112.112.10/32 -j ACCEPT",
};
const std::vector<std::string> DNS_REJECTS = {
    "-A Q72_KILLSWITCH -p udp -m udp --dport 53 -j REJECT --reject-with icmp-port-unreachable",
    "-A Q72_KILLSWITCH -p tcp -m tcp --dport 53 -j REJECT --reject-with icmp-port-unreachable",
};
const std::vector<std::string> HOOKED = {"-P OUTPUT ACCEPT", "-A OUTPUT -j Q72_KILLSWITCH"};
const std::vector<std::string> UNHOOKED = {"-P OUTPUT ACCEPT"};

std::vector<std::string> chain_with(const std::vector<std::string>& split_rules) {
  std::vector<std::string> all = CHAIN_WITHOUT_SPLITS;
  all.insert(all.end(), split_rules.begin(), split_rules.end());
  all.insert(all.end(), DNS_REJECTS.begin(), DNS_REJECTS.end());
  return all;
}

bool chain_exists() { return run({"iptables", "-w", "5", "-S", "Q72_KILLSWITCH"}) == 0; }

std::string dig(const std::string& server, bool tcp) {
  std::vector<std::string> argv = {"kdig", "@" + server, "example.test", "A", "+short", "+timeout=1", "+retry=0"};
  if (tcp) argv.push_back("+tcp");
  const auto r = q72::run_process(argv, std::chrono::seconds(10));
  return r.out.substr(0, r.out.find('\n'));  // the answer only; kdig warns on stderr
}

bool tcp_connects(const std::string& ip, int port) {
  q72::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
  pollfd p{s.get(), POLLOUT, 0};
  if (::poll(&p, 1, 2000) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  return err == 0;
}

class KillSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    run({"iptables", "-w", "5", "-F", "OUTPUT"});
    run({"iptables", "-w", "5", "-F", "Q72_KILLSWITCH"});
    run({"iptables", "-w", "5", "-X", "Q72_KILLSWITCH"});
  }
};

// The peers play a public resolver outside the safe list (8.8.8.8), a safe
// one (1.1.1.1) and an ordinary web service (8.8.8.8:8080).
TEST_F(KillSwitch, RejectsDnsOutsideTheSafeListAndLetsTheRestThrough) {
  q72test::PeerNamespace peer("ks0", "203.0.113.1/24", "ks1", "203.0.113.2/24");
  run_ok({"ip", "route", "add", "default", "via", "203.0.113.2", "dev", "ks0"});
  for (const char* ip : {"8.8.8.8/32", "1.1.1.1/32"}) peer.run_in_peer({"ip", "addr", "add", ip, "dev", "lo"});
  q72::SpawnOptions quiet;
  quiet.capture_stdout = false;
  quiet.capture_stderr = false;
  std::string err;
  auto dns = q72::ChildProcess::spawn(
      peer.in_peer({"dnsmasq", "-k", "-C", "/dev/null", "-p", "53", "--bind-interfaces", "--listen-address=8.8.8.8",
                    "--listen-address=1.1.1.1", "--address=/#/192.0.2.9", "-R", "--user=root", "--pid-file"}),
      quiet, &err);
  ASSERT_TRUE(dns) << err;
  const auto web = peer.tcp_listener("8.8.8.8", 8080);
  for (int i = 0; i < 50 && dig("1.1.1.1", false) != "192.0.2.9"; ++i) usleep(100 * 1000);
  ASSERT_EQ(dig("8.8.8.8", false), "192.0.2.9");  // reachable before the switch

  auto r = result_of(run_helper({"killswitch", "--enable", "--split-ips", " 10.8.0.0/24 ,"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["enabled"], true);
  ASSERT_EQ(r["logs"].size(), 32u);  // creation, 30 rules, hook
  EXPECT_EQ(r["logs"][0]["cmd"], "iptables -N Q72_KILLSWITCH");
  EXPECT_EQ(r["logs"][1]["cmd"], "iptables -w 5 -A Q72_KILLSWITCH -o lo -j ACCEPT");
  EXPECT_EQ(r["logs"][28]["cmd"], "iptables -w 5 -A Q72_KILLSWITCH -d 10.8.0.0/24 -j ACCEPT");
  EXPECT_EQ(r["logs"][31]["cmd"], "iptables -I OUTPUT 1 -j Q72_KILLSWITCH");
  EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), chain_with({"-A Q72_KILLSWITCH -d 10.8.0.0/24 -j ACCEPT"}));
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), HOOKED);

  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    EXPECT_EQ(dig("8.8.8.8", tcp), "") << "DNS outside the safe list got through";
    EXPECT_EQ(dig("1.1.1.1", tcp), "192.0.2.9");
  }
  EXPECT_TRUE(tcp_connects("8.8.8.8", 8080));

  const auto off = run_helper({"killswitch", "--disable"});
  EXPECT_EQ(off.out,
            "{\"ok\": true, \"enabled\": false, \"logs\": [{\"cmd\": \"iptables -X Q72_KILLSWITCH\", \"rc\": 0, "
            "\"stdout\": \"Kill Switch devre dışı bırakıldı.\", \"stderr\": \"\"}]}\n");
  EXPECT_FALSE(chain_exists());
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), UNHOOKED);
  EXPECT_EQ(dig("8.8.8.8", false), "192.0.2.9");
}

TEST_F(KillSwitch, RebuildsWithOneHookAndTheLatestSplitList) {
  run_helper({"killswitch", "--enable", "--split-ips", "10.8.0.0/24,192.0.2.0/24"});
  auto r = result_of(run_helper({"killswitch", "--enable", "--split-ips", ",, 198.51.100.7 ,"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), chain_with({"-A Q72_KILLSWITCH -d 198.51.100.7/32 -j ACCEPT"}));
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), HOOKED);

  // Both switches given: the kill switch goes off.
  r = result_of(run_helper({"killswitch", "--enable", "--disable"}));
  EXPECT_EQ(r["enabled"], false);
  EXPECT_FALSE(chain_exists());

  r = result_of(run_helper({"killswitch", "--enable"}));
  ASSERT_EQ(r["logs"].size(), 31u);
  EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), chain_with({}));
}

TEST_F(KillSwitch, InvalidSplitEntryIsRefusedAndChangesNothing) {
  run_helper({"killswitch", "--enable", "--split-ips", "10.8.0.0/24"});
  const auto before = iptables_rules("filter", "Q72_KILLSWITCH");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"killswitch", "--enable", "--split-ips", "10.8.0.0/24, abc ,1.2.3.4"}, "abc"},
      {{"killswitch", "--disable", "--split-ips", "abc"}, "abc"},
      {{"killswitch", "--enable", "--split-ips", "1.2.3.4/33,abc"}, "1.2.3.4/33"},
      {{"killswitch", "--enable", "--split-ips=example.com"}, "example.com"},
  };
  for (const auto& [args, entry] : cases) {
    const auto run = run_helper(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "{\"ok\": false, \"error\": \"Geçersiz Split Tunnel IP/CIDR: " + entry + "\", \"logs\": []}\n");
    EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), before);
    EXPECT_EQ(iptables_rules("filter", "OUTPUT"), HOOKED);
  }
}

// An entry iptables cannot take (IPv6 in the IPv4 table) leaves a hole in the
// chain: the switch must not report itself on.
TEST_F(KillSwitch, FailedRuleMeansNotOk) {
  auto r = result_of(run_helper({"killswitch", "--enable", "--split-ips", "2001:db8::/32,10.8.0.0/24"}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["enabled"], true);
  ASSERT_EQ(r["logs"].size(), 33u);
  EXPECT_EQ(r["logs"][28]["cmd"], "iptables -w 5 -A Q72_KILLSWITCH -d 2001:db8::/32 -j ACCEPT");
  EXPECT_NE(r["logs"][28]["rc"], 0);
  EXPECT_FALSE(r["logs"][28]["stderr"].get<std::string>().empty());
  EXPECT_EQ(r["logs"][29]["rc"], 0);
  EXPECT_EQ(r["logs"][32]["rc"], 0);  // the hook still went in
  EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), chain_with({"-A Q72_KILLSWITCH -d 10.8.0.0/24 -j ACCEPT"}));
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), HOOKED);
}

}  // namespace
