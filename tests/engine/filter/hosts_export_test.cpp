// The hosts-format copy of the block list: which names it holds, in which
// order and form, and that every rebuild rewrites it whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/filter/builtin_domains.h"
#include "engine/filter/hosts_export.h"
#include "tests/engine/filter/filter_fixture.h"

using namespace q72;
using q72test::FilterFixture;
using q72test::read_file;
namespace fs = std::filesystem;

namespace {

// Checks the text render_hosts_export gives for hand-made rule sets, then the file a running
// filter writes. The rendering tests compare whole strings, so order, line ends and repeated names
// all count. The later tests build a filter through FilterFixture and read its export back from
// disk. Paths, assets and config that the first export depends on are set before make(), because
// make() already writes one; later config changes are followed by sync_user_lists or reload_all
// before the file is read again.
const std::string HEADER = "# Q72 Torvel Otomatik DNSmasq Blocklist (AdGuard + Quorbenfeld)\n";

std::shared_ptr<const DomainSet> set_of(std::initializer_list<std::string> names) {
  DomainSetBuilder b;
  for (const auto& n : names) b.add(n);
  return std::make_shared<const DomainSet>(b.build());
}

// The sets overlap so that precedence shows in the result. a.example is in block and malware and
// gives one line; both.example is in block and adult and disappears while the adult switch is off;
// user-adult.example is in adult and the user's blacklist and stays either way. The allow-list
// entry "example" does not take out the names below it.
RuleSets small_rule_sets() {
  RuleSets s;
  s.block_set = set_of({"b.example", "a.example", "a-b.x", "a.x", "9lives.example", "single", ".lead.example",
                        "dot.example.", "safe.example", "sub.safe.example", "allowed.example",
                        "kept.allowed.example", "both.example", "mail.ads.example", "\xc3\xbcn.example",
                        "zz.example"});
  s.malware_set = set_of({"mal.example", "a.example"});
  s.adult_set = set_of({"adult.example", "both.example", "user-adult.example"});
  s.blacklist_set = set_of({"user-adult.example", "localonly", "line\n0.0.0.0 break.example"});
  s.whitelist_set = set_of({"allowed.example", "example"});
  return s;
}

TEST(HostsExport, RendersTheBlockedNamesInByteOrder) {
  const RuleSets sets = small_rule_sets();
  const auto protected_names = set_of({"safe.example"});
  // Left out either way: the one-label names, the leading dot, the protected
  // name and the one below it, the allow-listed name itself, and a name that
  // would start a second line.
  const std::string common_before =
      "0.0.0.0 9lives.example\n"
      "0.0.0.0 a-b.x\n"
      "0.0.0.0 a.example\n"
      "0.0.0.0 a.x\n";
  const std::string adult_only =
      "0.0.0.0 adult.example\n";
  const std::string middle =
      "0.0.0.0 b.example\n";
  const std::string adult_both =
      "0.0.0.0 both.example\n";
  // A trailing dot keeps its place in the output, while a leading dot drops the name. The name
  // starting with byte 0xc3 sorts after zz.example only if bytes compare as unsigned; as signed
  // chars it would come first.
  const std::string common_after =
      "0.0.0.0 dot.example.\n"
      "0.0.0.0 kept.allowed.example\n"
      "0.0.0.0 mail.ads.example\n"
      "0.0.0.0 mal.example\n"
      "0.0.0.0 user-adult.example\n"
      "0.0.0.0 zz.example\n"
      "0.0.0.0 \xc3\xbcn.example\n";
  // Byte order puts '-' (0x2d) before '.' (0x2e), so a-b.x precedes a.example, and digits before
  // letters, so 9lives.example leads.
  EXPECT_EQ(render_hosts_export(sets, false, *protected_names, "\n"),
            HEADER + common_before + middle + common_after);
  EXPECT_EQ(render_hosts_export(sets, true, *protected_names, "\n"),
            HEADER + common_before + adult_only + middle + adult_both + common_after);

  RuleSets tiny;
  tiny.block_set = set_of({"b.example", "a.example"});
  tiny.malware_set = tiny.adult_set = tiny.blacklist_set = tiny.whitelist_set = set_of({});
  // The line end passed in closes the header as well as the name lines.
  EXPECT_EQ(render_hosts_export(tiny, false, *set_of({}), "\r\n"),
            "# Q72 Torvel Otomatik DNSmasq Blocklist (AdGuard + Quorbenfeld)\r\n"
            "0.0.0.0 a.example\r\n0.0.0.0 b.example\r\n");
  // With no names the result is still the header line, not an empty string.
  tiny.block_set = set_of({});
  EXPECT_EQ(render_hosts_export(tiny, true, *set_of({}), "\n"), HEADER);
}

TEST(HostsExport, ByteOrderHoldsForNamesThatShareLongPrefixes) {
  // Few letters and shared beginnings: many names agree in their first eight
  // bytes or are shorter than that, and some carry bytes above 0x7f.
  std::mt19937 rng(7);
  // "tracking." alone is nine bytes, so names that begin with it tie on their first eight and are
  // told apart only by what follows.
  const std::vector<std::string> parts = {"a", "ab", "-", ".", "z", "0", "\xc3\xbc", "tracking.", "ads."};
  std::set<std::string> block, malware;
  for (int i = 0; i < 4000; ++i) {
    std::string name;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) name += parts[rng() % parts.size()];
    // The suffix gives each name a dot, so the one-label rule drops nothing here and a leading dot
    // is the one reason to skip a name below.
    name += ".x";
    (rng() % 4 ? block : malware).insert(name);
    if (rng() % 8 == 0) block.insert(name);  // in both sets
  }
  RuleSets sets;
  DomainSetBuilder b, m;
  for (const auto& n : block) b.add(n);
  for (const auto& n : malware) m.add(n);
  sets.block_set = std::make_shared<const DomainSet>(b.build());
  sets.malware_set = std::make_shared<const DomainSet>(m.build());
  sets.adult_set = sets.blacklist_set = sets.whitelist_set = set_of({});

  // Merging into one std::set removes names held by both sources, so a repeated line in the export
  // would fail the comparison.
  std::set<std::string> all = block;
  all.insert(malware.begin(), malware.end());
  std::string expected = HEADER;
  for (const auto& n : all)  // std::string orders by unsigned bytes too
    if (n.front() != '.') expected += "0.0.0.0 " + n + "\n";
  EXPECT_EQ(render_hosts_export(sets, false, *set_of({}), "\n"), expected);
}

// The breaks on both sides make this a whole-line match: ads.example is not found inside
// mail.ads.example or ads.example.com. The first name matches too, since the header's line break
// comes before it.
bool has_line(const std::string& file, const std::string& name) {
  return file.find("\n0.0.0.0 " + name + "\n") != std::string::npos;
}

TEST(HostsExport, EveryRebuildRewritesTheFile) {
  FilterFixture fx;
  fx.write_asset("ads.example\nmail.tracker.example\ngithub.com\nx.api.github.com\nsub.allowed.example\n"
                 "allowed.example\n");
  fx.config.set("whitelist", Json::array({"allowed.example"}));
  fx.config.set("adult_block", false);
  auto filter = fx.make();

  std::string file = read_file(fx.paths.hosts_export);
  // rfind with position 0 can match only at the start, so this is a prefix test. It has to stop
  // the test on failure, because back() needs a non-empty string.
  ASSERT_EQ(file.rfind(HEADER, 0), 0u);
  EXPECT_EQ(file.back(), '\n');
  for (const char* name : {"ads.example", "mail.tracker.example", "sub.allowed.example", "doubleclick.net"})
    EXPECT_TRUE(has_line(file, name)) << name;
  for (const char* name : {"github.com", "x.api.github.com", "allowed.example"})
    EXPECT_FALSE(has_line(file, name)) << name;
  const std::string adult(*BUILTIN_ADULT_DOMAINS.begin());
  EXPECT_FALSE(has_line(file, adult));
  // With the built-in tables: 70 ad names, 14 malware names, four of the asset's.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1 + 70 + 14 + 3);

  fx.config.set("blacklist", Json::array({"own.example", "onelabel"}));
  filter->sync_user_lists();
  file = read_file(fx.paths.hosts_export);
  EXPECT_TRUE(has_line(file, "own.example"));
  EXPECT_FALSE(has_line(file, "onelabel"));

  fx.config.set("adult_block", true);
  filter->reload_all();
  file = read_file(fx.paths.hosts_export);
  EXPECT_TRUE(has_line(file, adult));
  // 142 lines: the earlier 88, one for own.example (onelabel adds none) and 53 for the adult
  // table.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1 + 70 + 14 + 3 + 1 + 53);

  // Replaced, not written in place: readable by others, nothing left beside it.
  struct stat st{};
  ASSERT_EQ(::stat(fx.paths.hosts_export.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permission bits to compare.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  for (const auto& entry : fs::directory_iterator(fx.paths.hosts_export.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST(HostsExport, AMissingFolderOnlyMeansNoExport) {
  FilterFixture fx;
  // Set before make(), so the first export already meets the missing folder; blocking must work
  // all the same.
  fx.paths.hosts_export = fx.dir / "missing" / "q72-blocklist.hosts";
  auto filter = fx.make();
  filter->sync_user_lists();
  EXPECT_FALSE(fs::exists(fx.paths.hosts_export));
  EXPECT_TRUE(filter->check_domain("doubleclick.net").first);
}

TEST(HostsExport, OverlappingExportsLeaveOneWholeFile) {
  FilterFixture fx;
  std::string rules;
  for (int i = 0; i < 5000; ++i) rules.append("n").append(std::to_string(i)).append(".rules.test\n");
  fx.write_asset(rules);
  auto filter = fx.make();
  const std::string expected = read_file(fx.paths.hosts_export);

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&filter, t] {
      // Threads 0 and 2 export, 1 and 3 reload, ten rounds each. The sources stay the same, so
      // whichever writer finishes last must leave the bytes read before the threads started.
      for (int round = 0; round < 10; ++round) t % 2 ? filter->reload_all() : filter->export_dnsmasq_blocklist();
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(read_file(fx.paths.hosts_export), expected);
  // A temporary file left behind by one of the 40 rewrites would raise this count.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fx.paths.hosts_export.parent_path())) {
    (void)entry;
    ++files;
  }
  // Settings folder, asset and export.
  EXPECT_EQ(files, 3u);
}

}  // namespace
