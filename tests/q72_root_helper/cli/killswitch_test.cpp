// The kill switch in the real filter table, with real DNS peers in a second
// namespace behind a veth pair.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/process.h"

#include "tests/q72_root_helper/firewall_fault.h"
#include "tests/q72_root_helper/helper_process.h"
#include "tests/q72_root_helper/peer_netns.h"
#include "tests/support/sandbox_env.h"

namespace {

using q72test::ip6tables_rules;
using q72test::iptables_rules;
using q72test::result_of;
using q72test::run;
using q72test::run_helper;
using q72test::run_ok;

// Each test runs the helper's killswitch action and holds its JSON answer against what the kernel
// really has: the rules as iptables and ip6tables list them, and in some tests live connections to
// a peer. The expected lists are compared whole, so a missing, extra or misplaced rule fails. All
// tests work on the same filter tables; the fixture removes both chains and their hooks
// beforehand, and expect_no_chain_and_no_hook describes the state after switching off or a failed
// start.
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
// Compared as a whole list, so a second jump left by a repeated start would fail.
const std::vector<std::string> HOOKED = {"-P OUTPUT ACCEPT", "-A OUTPUT -j Q72_KILLSWITCH"};
// The policy line is listed even when the chain has no rules, so "no hook" is one entry and not an
// empty list.
const std::vector<std::string> UNHOOKED = {"-P OUTPUT ACCEPT"};
// Unlike the IPv4 chain, this one ends in a REJECT without conditions: whatever is not loopback,
// link-local, link multicast or marked is refused on every port.
const std::vector<std::string> IPV6_GUARD = {
    "-N Q72_IPV6_GUARD",
    "-A Q72_IPV6_GUARD -o lo -j ACCEPT",
    "-A Q72_IPV6_GUARD -d fe80::/10 -j ACCEPT",
    "-A Q72_IPV6_GUARD -d ff02::/16 -j ACCEPT",
    "-A Q72_IPV6_GUARD -m mark --mark 0xca6c -j ACCEPT",
    "-A Q72_IPV6_GUARD -j REJECT --reject-with icmp6-port-unreachable",
};
const std::vector<std::string> IPV6_HOOKED = {"-P OUTPUT ACCEPT", "-A OUTPUT -j Q72_IPV6_GUARD"};

// Split rules stand before the DNS rejects, so DNS to a split network is let through as well.
// Without splits the list has 28 + 2 = 30 lines, the first of them the chain's creation.
std::vector<std::string> chain_with(const std::vector<std::string>& split_rules) {
  std::vector<std::string> all = CHAIN_WITHOUT_SPLITS;
  all.insert(all.end(), split_rules.begin(), split_rules.end());
  all.insert(all.end(), DNS_REJECTS.begin(), DNS_REJECTS.end());
  return all;
}

// A failed listing of any kind reads as "no chain".
bool chain_exists() { return run({"iptables", "-w", "5", "-S", "Q72_KILLSWITCH"}) == 0; }
bool ipv6_guard_exists() { return run({"ip6tables", "-w", "5", "-S", "Q72_IPV6_GUARD"}) == 0; }

void expect_no_chain_and_no_hook() {
  EXPECT_FALSE(chain_exists());
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), UNHOOKED);
  EXPECT_FALSE(ipv6_guard_exists());
  EXPECT_EQ(ip6tables_rules("OUTPUT"), UNHOOKED);
}

std::string dig(const std::string& server, bool tcp) {
  // One try of one second, so that a blocked query ends quickly.
  std::vector<std::string> argv = {"kdig", "@" + server, "example.test", "A", "+short", "+timeout=1", "+retry=0"};
  if (tcp) argv.push_back("+tcp");
  const auto r = q72::run_process(argv, std::chrono::seconds(10));
  // An empty result means that no answer came. Without a newline find gives npos, and substr then
  // takes the whole text.
  return r.out.substr(0, r.out.find('\n'));  // the answer only; kdig warns on stderr
}

// 0 when a TCP connection to ip:port (IPv4 or IPv6, `scope` naming the link
// of a link-local one) comes up, else the error it ended with.
int tcp_connect_error(const std::string& ip, int port, const char* scope = nullptr) {
  sockaddr_storage a{};
  const socklen_t len = q72test::socket_address(ip, port, a, scope);
  // Non-blocking, so that the wait is bounded by the poll below and not by the kernel's much
  // longer connect timeout.
  q72::UniqueFd s(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), len) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd p{s.get(), POLLOUT, 0};
  // A poll that fails is reported as a timeout too.
  if (::poll(&p, 1, 3000) != 1) return ETIMEDOUT;
  // POLLOUT only says that the attempt is over. SO_ERROR tells how it ended: 0 when connected,
  // ECONNREFUSED when it was turned away.
  int err = 0;
  socklen_t elen = sizeof err;
  ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &elen);
  return err;
}

bool tcp_connects(const std::string& ip, int port) { return tcp_connect_error(ip, port) == 0; }

class KillSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks go first and each chain is flushed before -X, because iptables does not delete a
    // chain that is still jumped to or has rules. Plain run is used since the chains often do not
    // exist, and those failures do not matter.
    for (const char* tool : {"iptables", "ip6tables"}) run({tool, "-w", "5", "-F", "OUTPUT"});
    run({"iptables", "-w", "5", "-F", "Q72_KILLSWITCH"});
    run({"iptables", "-w", "5", "-X", "Q72_KILLSWITCH"});
    run({"ip6tables", "-w", "5", "-F", "Q72_IPV6_GUARD"});
    run({"ip6tables", "-w", "5", "-X", "Q72_IPV6_GUARD"});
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
  // dnsmasq needs a moment to start. The loop gives up quietly after 50 tries; the assertion after
  // it is what fails.
  for (int i = 0; i < 50 && dig("1.1.1.1", false) != "192.0.2.9"; ++i) usleep(100 * 1000);
  ASSERT_EQ(dig("8.8.8.8", false), "192.0.2.9");  // reachable before the switch

  // The blanks are trimmed and the empty entry after the comma is dropped, which leaves one split
  // rule.
  auto r = result_of(run_helper({"killswitch", "--enable", "--split-ips", " 10.8.0.0/24 ,"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["enabled"], true);
  EXPECT_EQ(r["ipv6_guarded"], true);
  ASSERT_EQ(r["logs"].size(), 39u);  // creation, 30 rules, hook; the IPv6 guard's creation, 5 rules, hook
  EXPECT_EQ(r["logs"][0]["cmd"], "iptables -N Q72_KILLSWITCH");
  EXPECT_EQ(r["logs"][1]["cmd"], "iptables -w 5 -A Q72_KILLSWITCH -o lo -j ACCEPT");
  // Record 0 is the creation, 1 to 27 are the fixed rules, 28 is the split rule, 29 and 30 are the
  // DNS rejects and 31 is the hook. The IPv6 guard fills 32 to 38.
  EXPECT_EQ(r["logs"][28]["cmd"], "iptables -w 5 -A Q72_KILLSWITCH -d 10.8.0.0/24 -j ACCEPT");
  EXPECT_EQ(r["logs"][31]["cmd"], "iptables -I OUTPUT 1 -j Q72_KILLSWITCH");
  EXPECT_EQ(r["logs"][32]["cmd"], "ip6tables -w 5 -N Q72_IPV6_GUARD");
  EXPECT_EQ(r["logs"][38]["cmd"], "ip6tables -w 5 -I OUTPUT 1 -j Q72_IPV6_GUARD");
  for (const auto& rec : r["logs"]) EXPECT_EQ(rec["rc"], 0) << rec.dump();
  EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), chain_with({"-A Q72_KILLSWITCH -d 10.8.0.0/24 -j ACCEPT"}));
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), HOOKED);
  EXPECT_EQ(ip6tables_rules("Q72_IPV6_GUARD"), IPV6_GUARD);
  EXPECT_EQ(ip6tables_rules("OUTPUT"), IPV6_HOOKED);

  // Each transport has its own reject rule, so each is tried.
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    EXPECT_EQ(dig("8.8.8.8", tcp), "") << "DNS outside the safe list got through";
    EXPECT_EQ(dig("1.1.1.1", tcp), "192.0.2.9");
  }
  // Port 8080 matches no rule of the chain, so the connection passes by the policy of OUTPUT.
  EXPECT_TRUE(tcp_connects("8.8.8.8", 8080));

  const auto off = run_helper({"killswitch", "--disable"});
  EXPECT_EQ(off.out,
            "{\"ok\": true, \"enabled\": false, \"logs\": [{\"cmd\": \"iptables -X Q72_KILLSWITCH\", \"rc\": 0, "
            "\"stdout\": \"Kill Switch devre dışı bırakıldı.\", \"stderr\": \"\"}, "
            "{\"cmd\": \"ip6tables -w 5 -D OUTPUT -j Q72_IPV6_GUARD\", \"rc\": 0, \"stdout\": \"\", \"stderr\": \"\"}, "
            "{\"cmd\": \"ip6tables -w 5 -F Q72_IPV6_GUARD\", \"rc\": 0, \"stdout\": \"\", \"stderr\": \"\"}, "
            "{\"cmd\": \"ip6tables -w 5 -X Q72_IPV6_GUARD\", \"rc\": 0, \"stdout\": \"\", \"stderr\": \"\"}]}\n");
  expect_no_chain_and_no_hook();
  // The same query works again, so it was the switch that had stopped it.
  EXPECT_EQ(dig("8.8.8.8", false), "192.0.2.9");
}

TEST_F(KillSwitch, RebuildsWithOneHookAndTheLatestSplitList) {
  run_helper({"killswitch", "--enable", "--split-ips", "10.8.0.0/24,192.0.2.0/24"});
  // The listing below must show this one address, as /32, and neither network of the first run.
  auto r = result_of(run_helper({"killswitch", "--enable", "--split-ips", ",, 198.51.100.7 ,"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), chain_with({"-A Q72_KILLSWITCH -d 198.51.100.7/32 -j ACCEPT"}));
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), HOOKED);
  // The guard already stands: it is left as it is, not rebuilt with a gap.
  EXPECT_EQ(r["logs"].back(), nlohmann::ordered_json::parse(R"({"cmd": "ip6tables -w 5 -S OUTPUT",
      "rc": 0, "stdout": "IPv6 sızıntı koruması zaten etkin.", "stderr": ""})"));
  EXPECT_EQ(ip6tables_rules("OUTPUT"), IPV6_HOOKED);

  // Both switches given: the kill switch goes off.
  r = result_of(run_helper({"killswitch", "--enable", "--disable"}));
  EXPECT_EQ(r["enabled"], false);
  EXPECT_FALSE(chain_exists());

  r = result_of(run_helper({"killswitch", "--enable"}));
  // One less than with a split entry: 31 records for the IPv4 chain with its hook and 7 for the
  // guard, which is built anew because the run before had removed it.
  ASSERT_EQ(r["logs"].size(), 38u);
  EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), chain_with({}));
}

// A burst of runs at once, half switching on and half off, as repeated
// clicks would start them. Each run changes the firewall only when the one
// before it is done, so what stays is one whole kill switch or none at all,
// and every answer says what its run had put in force.
TEST_F(KillSwitch, ConcurrentRunsTakeTurnsAndEveryAnswerIsTrue) {
  // Few enough that the last run gets its turn within the lock's wait on a
  // busy machine.
  constexpr int RUNS = 12;
  // Sized before the threads start, so each thread writes to an element of its own and needs no
  // lock. The results are read only after all joins.
  std::vector<q72test::HelperRun> runs(RUNS);
  std::vector<std::thread> threads;
  for (int i = 0; i < RUNS; ++i)
    threads.emplace_back([&runs, i] { runs[i] = run_helper({"killswitch", i % 2 ? "--disable" : "--enable"}); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < RUNS; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const auto r = result_of(runs[i]);
    EXPECT_EQ(r["ok"], true) << r.dump();
    // Even runs switch on and odd ones off. Each answer speaks of its own run, even if a later one
    // has changed the firewall since.
    EXPECT_EQ(r["enabled"], i % 2 == 0) << r.dump();
  }
  // Which run comes last is up to the scheduler, so both end states are accepted, but not a
  // mixture.
  if (chain_exists()) {
    EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), chain_with({}));
    EXPECT_EQ(iptables_rules("filter", "OUTPUT"), HOOKED);
    EXPECT_EQ(ip6tables_rules("OUTPUT"), IPV6_HOOKED);
  } else {
    expect_no_chain_and_no_hook();
  }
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

// IPv6 traffic has its own guard; an IPv6 entry has no place in the IPv4
// chain and must not make the switch fail.
TEST_F(KillSwitch, Ipv6SplitEntriesAreSkippedWithARecord) {
  auto r = result_of(run_helper({"killswitch", "--enable", "--split-ips", "2001:db8::/32,10.8.0.0/24, fd00::1 "}));
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["enabled"], true);
  // The 39 records of a run with one IPv4 split, plus one for each of the two skipped entries.
  // They keep the order of the list: 28 skipped, 29 added, 30 skipped.
  ASSERT_EQ(r["logs"].size(), 41u);
  const auto skipped = [](const std::string& entry) {
    return nlohmann::ordered_json::parse(R"({"cmd": "skip -d )" + entry +
                                         R"(", "rc": 0, "stdout": "IPv6 girdisi IPv4 zincirine eklenemez, atlandı.", "stderr": ""})");
  };
  EXPECT_EQ(r["logs"][28], skipped("2001:db8::/32"));
  EXPECT_EQ(r["logs"][29]["cmd"], "iptables -w 5 -A Q72_KILLSWITCH -d 10.8.0.0/24 -j ACCEPT");
  EXPECT_EQ(r["logs"][30], skipped("fd00::1"));
  for (const auto& rec : r["logs"]) EXPECT_EQ(rec["rc"], 0) << rec.dump();
  EXPECT_EQ(iptables_rules("filter", "Q72_KILLSWITCH"), chain_with({"-A Q72_KILLSWITCH -d 10.8.0.0/24 -j ACCEPT"}));
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), HOOKED);
}

// Whatever step fails, the answer is "not on" and nothing of the kill switch
// stays, neither of this run nor of the one before it.
TEST_F(KillSwitch, AFailedStepLeavesNoChainAndNoHook) {
  q72test::FirewallFault fault;
  struct Case {
    const char* what;
    std::string fail;
    std::string step;  // the failed step the error names
    bool on_before;    // a standing guard is kept as it is, so its own failures need none
  };
  // The fail column holds the leading words of the call to break, step the name the answer gives
  // it. The two differ for the creation and the hook, which are recorded without "-w 5".
  const Case cases[] = {
      {"chain creation", "iptables -w 5 -N", "iptables -N Q72_KILLSWITCH: iptables", true},
      {"a rule", "iptables -w 5 -A Q72_KILLSWITCH -p tcp --dport 443",
       "iptables -w 5 -A Q72_KILLSWITCH -p tcp --dport 443 -j ACCEPT: iptables", true},
      {"the hook", "iptables -w 5 -I OUTPUT", "iptables -I OUTPUT 1 -j Q72_KILLSWITCH: iptables", true},
      {"an IPv6 guard rule", "ip6tables -w 5 -A Q72_IPV6_GUARD -j REJECT",
       "ip6tables -w 5 -A Q72_IPV6_GUARD -j REJECT: ip6tables", false},
      {"the IPv6 hook", "ip6tables -w 5 -I OUTPUT", "ip6tables -w 5 -I OUTPUT 1 -j Q72_IPV6_GUARD: ip6tables", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fault.fail_call("");
    // With a switch already on, the failing run has to remove the older one as well. The other
    // cases start from the empty state checked at the end of the case before.
    if (c.on_before) {
      ASSERT_EQ(result_of(run_helper({"killswitch", "--enable"}))["ok"], true);
    }
    fault.fail_call(c.fail);
    const auto r = result_of(run_helper({"killswitch", "--enable", "--split-ips", "10.8.0.0/24"}));
    fault.fail_call("");

    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    // A failed start has an error where a successful one reports ipv6_guarded.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "enabled", "error", "logs"}));
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["enabled"], false);
    EXPECT_EQ(r["error"], "Kill Switch kurulamadı, yapılan değişiklikler geri alındı. Başarısız adım: " + c.step + ": " +
                              q72test::FIREWALL_FAULT_TEXT);
    // The undoing is in the records, after the failed step.
    const auto& logs = r["logs"];
    const auto last = logs.back()["cmd"].get<std::string>();
    EXPECT_TRUE(last == "iptables -w 5 -X Q72_KILLSWITCH" || last == "ip6tables -w 5 -X Q72_IPV6_GUARD") << last;
    expect_no_chain_and_no_hook();
  }
}

TEST_F(KillSwitch, WithoutIp6tablesTheAnswerSaysIpv6IsNotGuarded) {
  q72test::FirewallFault fault;
  // Names no subcommand, so each ip6tables call fails, in the disabling run too: both have to
  // manage without it.
  fault.fail_call("ip6tables");
  const auto r = result_of(run_helper({"killswitch", "--enable"}));
  const auto off = result_of(run_helper({"killswitch", "--disable"}));
  fault.fail_call("");

  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["enabled"], true);
  EXPECT_EQ(r["ipv6_guarded"], false);
  const auto& rec = r["logs"].back();
  EXPECT_EQ(rec["cmd"], "ip6tables -w 5 -S OUTPUT");
  EXPECT_NE(rec["rc"], 0);
  EXPECT_EQ(rec["stdout"], "IPv6 korunmuyor: bu sistemde ip6tables kullanılamıyor.");
  // Only the beginning is compared; more text may follow.
  EXPECT_EQ(rec["stderr"].get<std::string>().rfind(std::string("ip6tables: ") + q72test::FIREWALL_FAULT_TEXT, 0), 0u);
  EXPECT_EQ(off["ok"], true);
  // The IPv4 removal alone; no step for the IPv6 guard is recorded.
  EXPECT_EQ(off["logs"].size(), 1u);
  expect_no_chain_and_no_hook();
}

// The far side plays an outside IPv6 host on the link (a ULA address) and
// the link itself (a link-local address).
TEST_F(KillSwitch, RefusesIpv6EgressButLoopbackAndTheLink) {
  q72test::PeerNamespace peer("ks0", "203.0.113.1/24", "ks1", "203.0.113.2/24");
  // nodad skips duplicate address detection. Without it the address stays tentative for a while
  // and connections through it could fail at first.
  run_ok({"ip", "-6", "addr", "add", "fd72::1/64", "dev", "ks0", "nodad"});
  run_ok({"ip", "-6", "addr", "add", "fe80::72:1/64", "dev", "ks0", "nodad"});
  peer.run_in_peer({"ip", "-6", "addr", "add", "fd72::2/64", "dev", "ks1", "nodad"});
  peer.run_in_peer({"ip", "-6", "addr", "add", "fe80::72:2/64", "dev", "ks1", "nodad"});
  const auto far = peer.tcp_listener("::", 8080);
  q72::UniqueFd local(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage lo6{};
  const socklen_t lo6_len = q72test::socket_address("::1", 8081, lo6);
  ASSERT_EQ(::bind(local.get(), reinterpret_cast<const sockaddr*>(&lo6), lo6_len), 0);
  // Nobody accepts on this socket. The kernel completes the handshake from the backlog, which is
  // enough for connect to succeed.
  ASSERT_EQ(::listen(local.get(), 8), 0);

  auto outside = [] { return tcp_connect_error("fd72::2", 8080); };
  // A link-local address is ambiguous without its interface, so ks0 is given as the scope.
  auto link = [] { return tcp_connect_error("fe80::72:2", 8080, "ks0"); };
  auto loopback = [] { return tcp_connect_error("::1", 8081); };
  // Shows that the way is open beforehand, so the later refusal is the guard's doing.
  ASSERT_EQ(outside(), 0);

  ASSERT_EQ(result_of(run_helper({"killswitch", "--enable"}))["ipv6_guarded"], true);
  // The REJECT answers at once, and connect reports that as a refusal. A silent drop would end in
  // ETIMEDOUT after three seconds.
  EXPECT_EQ(outside(), ECONNREFUSED);
  EXPECT_EQ(link(), 0);
  EXPECT_EQ(loopback(), 0);

  EXPECT_EQ(result_of(run_helper({"killswitch", "--disable"}))["ok"], true);
  expect_no_chain_and_no_hook();
  EXPECT_EQ(outside(), 0);
}

// The helper keeps no state: it reads from the kernel whether a full tunnel
// (a default route of the tunnel's table through q72wg0) still needs the guard.
TEST_F(KillSwitch, Ipv6GuardStaysWhileAFullTunnelNeedsIt) {
  // A veth device under the tunnel's name is enough here, since the decision rests on the route
  // through it. The link has to be up before the kernel takes the route.
  run_ok({"ip", "link", "add", "q72wg0", "type", "veth", "peer", "name", "q72wg0p"});
  run_ok({"ip", "link", "set", "q72wg0", "up"});
  run_ok({"ip", "-4", "route", "replace", "0.0.0.0/0", "dev", "q72wg0", "table", "51820"});

  ASSERT_EQ(result_of(run_helper({"killswitch", "--enable"}))["ipv6_guarded"], true);
  auto r = result_of(run_helper({"killswitch", "--disable"}));
  EXPECT_EQ(r["ok"], true);
  // Switching off removes the IPv4 chain but reports the guard as still active, because the
  // default route in table 51820 is there.
  EXPECT_EQ(r["logs"].back()["stdout"], "IPv6 sızıntı koruması zaten etkin.");
  EXPECT_EQ(iptables_rules("filter", "OUTPUT"), UNHOOKED);
  EXPECT_EQ(ip6tables_rules("OUTPUT"), IPV6_HOOKED);

  // A split tunnel routes only its networks: the guard goes.
  run_ok({"ip", "-4", "route", "del", "0.0.0.0/0", "dev", "q72wg0", "table", "51820"});
  // Same table and device, but not a default route, so the next run removes the guard.
  run_ok({"ip", "-4", "route", "replace", "10.0.0.0/8", "dev", "q72wg0", "table", "51820"});
  r = result_of(run_helper({"killswitch", "--disable"}));
  EXPECT_EQ(r["ok"], true);
  expect_no_chain_and_no_hook();
  // The fixture clears only firewall rules, so the link has to go here. Deleting one end of a veth
  // pair removes the other, and the route goes with the device.
  run_ok({"ip", "link", "del", "q72wg0"});
}

}  // namespace
