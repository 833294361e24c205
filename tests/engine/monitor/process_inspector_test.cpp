/*
 * Checks how raw socket listings become the program rows that the monitor shows, using fixed text
 * and tables in place of live processes. The listing functions group sockets by program, name each
 * group as friendly_name does, label remote addresses as resolve_ip_label does, and merge in the
 * blocked counts. Programs that have a count but no open socket are added as history rows. The
 * remaining tests cover the checks used before a process is signalled and the Unicode case rules
 * that the names depend on.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/monitor/app_termination.h"
#include "engine/monitor/process_inspector.h"
#include "engine/monitor/unicode_case.h"

namespace {

using q72::ProcessInspector;
using q72::ScannedApp;

TEST(FriendlyName, TableHitsAndCapitalisedFallbacks) {
  // The lookup ignores case and outer blanks, but the rest of the name must match, so firefox.exe
  // misses the table. A miss capitalises the first letter and lowers the others: myApp becomes
  // Myapp. telegram-deskto is the 15 characters to which Linux cuts a process name, so the short
  // form is the one in the table. Only an empty name becomes Sistem Servisi; three blanks are not
  // empty and come back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Firefox ", "Mozilla Firefox"},
      {"CHROME", "Google Chrome"},
      {"Code", "VS Code"},
      {"firefox.exe", "Firefox.exe"},
      {"telegram-desktop", "Telegram-desktop"},
      {"telegram-deskto", "Telegram"},
      {"", "Sistem Servisi"},
      {"   ", "   "},
      {"myApp", "Myapp"},
      {"NVIDIA Share", "Nvidia share"},
      {"şİRKET", "Şi̇rket"},
      {"éCOLE", "École"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ProcessInspector::friendly_name(in), want) << "'" << in << "'";
  EXPECT_EQ(ProcessInspector::FRIENDLY_NAMES.size(), 17u);
}

TEST(ResolveIpLabel, LocalNetworkOwnersAndPlainAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.53", "127.0.0.53 (Yerel Servis)"},
      {"[::1]", "::1 (Yerel Servis)"},
      {"::1", "::1 (Yerel Servis)"},
      {"10.0.0.5", "10.0.0.5 (Yerel Ağ / Ağ Geçidi)"},
      {"192.168.1.1", "192.168.1.1 (Yerel Ağ / Ağ Geçidi)"},
      {"100.64.0.1", "100.64.0.1"},
      {"172.16.0.1", "172.16.0.1"},
      {"172.217.1.1", "172.217.1.1 -> googleapis.com (Google Servisleri)"},
      {"1.1.1.1", "1.1.1.1 -> one.one.one.one (Cloudflare DNS)"},
      {"11.1.1.1", "11.1.1.1"},
      {"160.79.104.10", "160.79.104.10 -> anthropic.com"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ProcessInspector::resolve_ip_label(in), want) << in;
  // Every owner label is a domain, a blank and the parenthesised owner (the
  // first alone), and no prefix begins another.
  ASSERT_EQ(q72::KNOWN_IP_OWNERS.size(), 11u);
  // With no prefix beginning another, at most one owner fits an address and the order of the table
  // cannot change a label. Entries are told apart by their place in the table, so a prefix entered
  // twice fails as well.
  for (const auto& a : q72::KNOWN_IP_OWNERS) {
    for (const auto& b : q72::KNOWN_IP_OWNERS) {
      if (&a != &b) {
        EXPECT_NE(b.prefix.substr(0, a.prefix.size()), a.prefix);
      }
    }
  }
  // The first blank ends the domain part, so a label can be cut there to get the name by itself.
  EXPECT_EQ(q72::KNOWN_IP_OWNERS[9].label.substr(q72::KNOWN_IP_OWNERS[9].label.find(' ')), " (GitHub)");
}

// Column titles as ss prints them. They must not be taken for a socket, although the line ends in
// the word Process.
constexpr const char* SS_HEADER =
    "Netid State  Recv-Q Send-Q     Local Address:Port       Peer Address:Port Process\n";

// Returns a pointer into rows, valid only while that vector lives unchanged, or null when no row
// has the name.
const ScannedApp* find_row(const std::vector<ScannedApp>& rows, const std::string& name) {
  for (const auto& r : rows) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

TEST(SsListing, RowsCarryPidsProtocolsEndpointsAndLabels) {
  const std::string listing = std::string(SS_HEADER) +
      "tcp   ESTAB  0      0       10.0.0.2:40000        1.1.1.1:443   users:((\"firefox\",pid=88,fd=3))\n"
      "tcp   ESTAB  0      0       10.0.0.2:40001        1.1.1.1:443   users:((\"firefox\",pid=1200,fd=4),(\"x\",pid=5,fd=1))\n"
      "udp   ESTAB  0      0       10.0.0.2:5000         1.1.1.1:853   users:((\"Firefox\",pid=88,fd=9))\n"
      "tcp   ESTAB  0      0      127.0.0.1:1234       127.0.0.1:80    users:((\"firefox\",pid=88,fd=5))\n"
      "tcp   ESTAB  0      0 [fe80::1%eth0]:5555 [fe80::2%eth0]:22  users:((\"ssh\",pid=7,fd=3))\n"
      "tcp   ESTAB  0      0          [::1]:5000           [::1]:6000  users:((\"ssh\",pid=7,fd=4))\n"
      "udp   ESTAB  0      0        0.0.0.0:68            weird    users:((\"dhclient\",pid=9,fd=6))\n"
      "tcp   ESTAB  0      0       10.0.0.2:1            9.9.9.9:443\n"
      "tcp   ESTAB  0       10.0.0.2:2  users:((\"short\",pid=3,fd=1))\n"
      "tcp   ESTAB  0      0       10.0.0.2:3          9.9.9.9:443   users:((\"claude-desk\",pid=11,fd=1))\n"
      "tcp   ESTAB  0      0       10.0.0.2:4          9.9.9.9:443   users:((\"MyAGYtool\",pid=12,fd=1))\n"
      "tcp   ESTAB  0      0       10.0.0.2:5          9.9.9.9:443   users:((\"language_server_x\",pid=13,fd=1))\n";
  const auto rows = ProcessInspector::apps_from_ss_listing(listing, {{"Mozilla Firefox", 4}});
  // Twelve sockets leave three rows. Four lines belong to Firefox, two to ssh and one to dhclient.
  // The hidden words match inside a name and in any case, which is why MyAGYtool is left out.
  ASSERT_EQ(rows.size(), 3u) << "hidden programs, lines without a process part and short lines give no row";

  const ScannedApp& ff = rows[0];
  EXPECT_EQ(ff.name, "Mozilla Firefox");
  // The raw name is the one met first; the later line spelled Firefox joins the same row without
  // changing it.
  EXPECT_EQ(ff.raw_name, "firefox");
  // The loopback socket counts as a connection here, though it adds neither a remote address nor
  // an endpoint.
  EXPECT_EQ(ff.active_connections, 4);
  EXPECT_EQ(ff.blocked_count, 4);
  // PIDs are sorted as text, so 1200 comes before 88. Only the first process of a users part is
  // used: PID 5 of x appears nowhere.
  EXPECT_EQ(ff.pids_list, (std::vector<std::string>{"1200", "88"}));
  EXPECT_EQ(ff.pid_count, 2);
  EXPECT_EQ(ff.protocols_str, "TCP/UDP");
  EXPECT_EQ(ff.remote_ips_list, (std::vector<std::string>{"1.1.1.1"}));
  // Three remote sockets give two endpoints, because the two TCP sockets to port 443 produce the
  // same text.
  EXPECT_EQ(ff.remote_endpoints, (std::vector<std::string>{"TCP -> 1.1.1.1 -> one.one.one.one (Cloudflare DNS):443",
                                                           "UDP -> 1.1.1.1 -> one.one.one.one (Cloudflare DNS):853"}));
  EXPECT_EQ(ff.sample_remote, "1.1.1.1 -> one.one.one.one (Cloudflare DNS)");

  const ScannedApp& ssh = rows[1];
  EXPECT_EQ(ssh.name, "Ssh");
  EXPECT_EQ(ssh.active_connections, 2);
  EXPECT_EQ(ssh.protocols_str, "TCP");
  // The zone goes; an IPv6 loopback peer is a remote endpoint on Linux.
  EXPECT_EQ(ssh.remote_ips_list, (std::vector<std::string>{"::1", "fe80::2"}));
  // Endpoints keep the order of the listing, while the address list above is sorted. The brackets
  // stay on an address without a label, but the loopback label is written without them.
  EXPECT_EQ(ssh.remote_endpoints,
            (std::vector<std::string>{"TCP -> [fe80::2]:22", "TCP -> ::1 (Yerel Servis):6000"}));

  const ScannedApp& dh = rows[2];
  EXPECT_EQ(dh.name, "Dhclient");
  // A peer without a colon is kept whole as the address, and the port after the added colon is
  // empty.
  EXPECT_EQ(dh.remote_endpoints, (std::vector<std::string>{"UDP -> weird:"}));
}

TEST(SsListing, HistoryRowsAndOrdering) {
  const std::string listing = std::string(SS_HEADER) +
      "tcp ESTAB 0 0 127.0.0.1:1 127.0.0.1:2 users:((\"aaa\",pid=1,fd=1))\n"
      "tcp ESTAB 0 0 127.0.0.1:1 127.0.0.1:2 users:((\"bbb\",pid=2,fd=1))\n"
      "tcp ESTAB 0 0 127.0.0.1:1 127.0.0.1:2 users:((\"bbb\",pid=2,fd=2))\n"
      "tcp ESTAB 0 0 127.0.0.1:1 127.0.0.1:2 users:((\"ccc\",pid=3,fd=1))\n"
      "tcp ESTAB 0 0 127.0.0.1:1 127.0.0.1:2 users:((\"ccc\",pid=3,fd=2))\n"
      "tcp ESTAB 0 0 127.0.0.1:1 127.0.0.1:2 users:((\"ccc\",pid=3,fd=3))\n"
      "tcp ESTAB 0 0 127.0.0.1:1 127.0.0.1:2 users:((\"ddd\",pid=4,fd=1))\n"
      "tcp ESTAB 0 0 127.0.0.1:1 127.0.0.1:2 users:((\"ddd\",pid=4,fd=2))\n";
  // Bbb and Ddd also have open sockets, so their counts go into the live rows. The other two have
  // none and become history rows, even the one whose count is 0.
  const q72::AppBlockedCounts counts = {
      {"Bbb", 50}, {"Q72 Torvel Testi", 0}, {"Claude Geçmişi", 7}, {"Ddd", 0}};
  const auto rows = ProcessInspector::apps_from_ss_listing(listing, counts);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.name);
  // Open connections decide first: Ccc with three stands above Bbb, whose 50 blocks do not lift
  // it. Bbb and Ddd tie at two, and the one with more blocks leads. Among the history rows, 7
  // blocks come before 0.
  EXPECT_EQ(order, (std::vector<std::string>{"Ccc", "Bbb", "Ddd", "Aaa", "Claude Geçmişi", "Q72 Torvel Testi"}));

  const ScannedApp* hist = find_row(rows, "Claude Geçmişi");
  ASSERT_NE(hist, nullptr) << "hidden words do not apply to history rows";
  // A history row has no process to take a raw name from, so it carries the shown name in lower
  // case.
  EXPECT_EQ(hist->raw_name, "claude geçmişi");
  EXPECT_EQ(hist->blocked_count, 7);
  EXPECT_EQ(hist->active_connections, 0);
  EXPECT_EQ(hist->protocols_str, "DNS/HTTPS");
  // A history row holds this notice in place of endpoints, so its list is not empty. A live row
  // with only loopback sockets, such as Ccc below, has an empty list.
  EXPECT_EQ(hist->remote_endpoints, (std::vector<std::string>{"Şu an aktif açık soket yok (Geçmiş kayıt)"}));
  EXPECT_TRUE(hist->pids_list.empty());
  EXPECT_TRUE(hist->remote_ips_list.empty());
  EXPECT_EQ(hist->sample_remote, "127.0.0.1 (Yerel Soket)");
  EXPECT_EQ(find_row(rows, "Q72 Torvel Testi")->blocked_count, 0);

  const ScannedApp* ccc = find_row(rows, "Ccc");
  EXPECT_EQ(ccc->active_connections, 3);
  EXPECT_TRUE(ccc->remote_endpoints.empty());
  EXPECT_EQ(ccc->sample_remote, "127.0.0.1 (Yerel Soket)");
}

TEST(SsListing, NothingGivesNothing) {
  EXPECT_TRUE(ProcessInspector::apps_from_ss_listing("", {}).empty());
  EXPECT_TRUE(ProcessInspector::apps_from_ss_listing(SS_HEADER, {}).empty());
}

TEST(WindowsSockets, ExeSuffixHiddenNamesPidZeroAndLoopback) {
  using q72::WindowsSocketEntry;
  // Entries without a PID and those with PID 0 give no row. PID 10 has four sockets: one remote
  // TCP, one UDP without a peer and two loopback.
  const std::vector<WindowsSocketEntry> sockets = {
      {std::nullopt, true, std::string("1.1.1.1"), 443},
      {0u, true, std::string("1.1.1.1"), 443},
      {10u, true, std::string("142.250.1.1"), 443},
      {10u, false, std::nullopt, 0},
      {10u, true, std::string("::1"), 80},
      {10u, true, std::string("127.0.0.1"), 80},
      {20u, true, std::string("1.1.1.1"), 443},  // ended before its name was read
      {30u, true, std::string("1.1.1.1"), 443},
      {40u, true, std::string("9.9.9.9"), 53},
  };
  const std::map<uint32_t, std::string> names = {{10, "Chrome.EXE"}, {30, "Claude.exe"}, {40, "tool"}};
  // No value stands for a process whose name can't be read. PID 20 takes this path and its socket
  // is skipped.
  auto name_of = [&](uint32_t pid) -> std::optional<std::string> {
    auto it = names.find(pid);
    if (it == names.end()) return std::nullopt;
    return it->second;
  };
  const auto rows = ProcessInspector::apps_from_windows_sockets(sockets, name_of, {});
  ASSERT_EQ(rows.size(), 2u);
  // The .exe ending is dropped in any case before the table is asked, which friendly_name does not
  // do by itself. The raw name below keeps it.
  EXPECT_EQ(rows[0].name, "Google Chrome");
  EXPECT_EQ(rows[0].raw_name, "Chrome.EXE");
  EXPECT_EQ(rows[0].active_connections, 4);
  EXPECT_EQ(rows[0].protocols_str, "TCP/UDP");
  EXPECT_EQ(rows[0].remote_ips_list, (std::vector<std::string>{"142.250.1.1"})) << "::1 is loopback on Windows";
  EXPECT_EQ(rows[0].pids_list, (std::vector<std::string>{"10"}));
  EXPECT_EQ(rows[1].name, "Tool");
  EXPECT_EQ(rows[1].remote_endpoints, (std::vector<std::string>{"TCP -> 9.9.9.9 -> quad9.net (Quad9 DNS):53"}));
}

TEST(Termination, PidTextsThatMaySignalAndProtectedNames) {
  // Only digits are taken, with no sign or blank, and the value must be above zero. This matters
  // because kill treats 0 as the caller's process group and -1 as all processes it may signal.
  // Twenty nines do not fit in a long and are refused, not cut down.
  const std::vector<std::pair<std::string, std::optional<long>>> pids = {
      {"1", 1L},   {"4242", 4242L}, {"007", 7L}, {"0", std::nullopt},     {"-1", std::nullopt},
      {"+5", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"", std::nullopt},
      {"abc", std::nullopt}, {"99999999999999999999", std::nullopt}, {"1; rm -rf /", std::nullopt},
  };
  for (const auto& [text, want] : pids) EXPECT_EQ(q72::parse_signallable_pid(text), want) << "'" << text << "'";

  // Protection is decided on the shown name, in any case. It is a separate rule from hiding: a
  // name with agy in it is left out of the scan, yet agy is not protected here.
  const std::vector<std::pair<std::string, bool>> names = {
      {"Claude AI Masaüstü", true}, {"Antigravity Dil Sunucusu", true}, {"Language_server_linux_x64", true},
      {"ANTIGRAVITY IDE", true},    {"Mozilla Firefox", false},          {"Python3 Servisi", false},
      {"agy", false},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(q72::is_protected_app_name(name), want) << name;
}

TEST(UnicodeCase, LowerAndCapitalise) {
  // İ becomes two code points, an i and a combining dot above, so lowering can make a text longer.
  EXPECT_EQ(q72::to_lower_unicode("ÇĞİÖŞÜ ABC"), "çği̇öşü abc");
  EXPECT_EQ(q72::capitalize_unicode("çAY"), "Çay");
  // The first letter takes its title case, which for this single-character digraph differs from
  // its upper case.
  EXPECT_EQ(q72::capitalize_unicode("ǆemal"), "ǅemal");
  // A byte that is not valid UTF-8 becomes U+FFFD, and the text after it is still lowered. The
  // literals are split because A and a are hex digits and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(q72::to_lower_unicode("\xff" "A"), "\xEF\xBF\xBD" "a");
}

}  // namespace
