// Filter benchmark: cost of one decision, of a full rebuild and of a loaded
// name, with the shipped rule asset and with a synthetic list of a million
// names, beside a std::unordered_set<std::string> holding the same names.
//
//   filter_bench [synthetic-name-count]
//
// Build it in a release build (-DCMAKE_BUILD_TYPE=Release, no sanitizers).
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/config_manager.h"
#include "engine/core/constants.h"
#include "engine/filter/filter_engine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#include "bench/alloc_counter.h"

namespace {

// The second field of statm is the number of resident pages, so 2500 pages of 4096 bytes give
// 10240000 bytes. A failed read gives 0. The result moves in whole pages, so a per-name figure
// means something only over many names.
long resident_bytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Both length bounds are inclusive. Of the 36 values drawn, 0 to 25 become 'a' to 'z' and 26 to 35
// become '0' to '9', so 27 gives '1'.
std::string random_label(std::mt19937& rng, int min_len, int max_len) {
  std::uniform_int_distribution<int> len(min_len, max_len), ch(0, 35);
  std::string s;
  for (int i = len(rng); i > 0; --i) {
    const int c = ch(rng);
    s += c < 26 ? static_cast<char>('a' + c) : static_cast<char>('0' + c - 26);
  }
  return s;
}

// About the length of the shipped list's names (19 characters on average).
std::string random_domain(std::mt19937& rng) {
  static const char* TLDS[] = {"com", "net", "org", "io", "de", "com.tr", "co.uk", "ru", "pl", "info"};
  std::uniform_int_distribution<int> tld(0, 9), sub(0, 2);
  std::string name = random_label(rng, 5, 12) + "." + TLDS[tld(rng)];
  // One name in three gets a further label in front.
  if (sub(rng) == 0) name = random_label(rng, 2, 6) + "." + name;
  return name;
}

// Query names packed one after another, as they arrive in packet buffers:
// reading them costs no cache miss of its own, so the timings show the
// filter's own memory traffic.
class Queries {
 public:
  void add(const std::string& name) {
    // Stores an offset, not a pointer, because text_ may move while it grows. After adding
    // "ab.com" the span is (0, 6) and the next name starts at 6. The views handed out by each()
    // are likewise good only until the next add().
    spans_.emplace_back(text_.size(), name.size());
    text_ += name;
  }
  size_t size() const { return spans_.size(); }
  template <class F>
  void each(F&& f) const {
    for (const auto& [off, len] : spans_) f(std::string_view(text_.data() + off, len));
  }

 private:
  std::string text_;
  std::vector<std::pair<size_t, size_t>> spans_;
};

struct Mix {
  Queries all;    // shuffled mix
  Queries clean;  // clean names only
};

// A quarter listed names, a quarter names below listed names, 40 % clean
// names, 10 % adult names.
Mix make_mix(const std::vector<std::string>& listed, size_t n, std::mt19937& rng) {
  static const char* ADULT[] = {"www.pornhub.com", "video.xvideos.com", "site.xxx", "my-escort.example",
                                "cams.chaturbate.com", "hentai_fans.example", "live.cam4.example"};
  // `listed` must hold at least one name, since size() - 1 wraps around for an empty list.
  std::uniform_int_distribution<size_t> pick(0, listed.size() - 1);
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) {
    // Each run of 20 gives 5 listed names, 5 below listed ones, 8 random ones and 2 adult ones.
    // With n = 400000 that is 100000, 100000, 160000 and 40000. The random ones end in a dot, so
    // the absolute form of a DNS name is timed too.
    const size_t kind = i % 20;
    if (kind < 5)
      names.push_back(listed[pick(rng)]);
    else if (kind < 10)
      names.push_back("cdn" + std::to_string(i % 7) + ".edge." + listed[pick(rng)]);
    else if (kind < 18)
      names.push_back(random_label(rng, 2, 5) + "." + random_domain(rng) + ".");
    else
      names.push_back(ADULT[i % 7]);
  }
  // Without the shuffle the kinds would come in a fixed pattern that the branch predictor could
  // learn.
  std::shuffle(names.begin(), names.end(), rng);
  Mix mix;
  for (const auto& name : names) mix.all.add(name);
  // Drawn separately from the mix above, and without the ending dot; n = 400000 gives 100000
  // names.
  for (size_t i = 0; i < n / 4; ++i) mix.clean.add("www." + random_domain(rng));
  return mix;
}

struct Timing {
  double ns_per_call;
  double allocations_per_call;
  size_t blocked;
};

// Runs `decide` over all names once untimed, to warm the caches, then `rounds` times under the
// clock. Adding up the results also keeps the calls from being optimised away. Five rounds over
// 400000 names are 2000000 calls, so 100 ms comes out as 50 ns per call. `blocked` is divided by
// the rounds and so counts a single pass. The allocation count covers the whole process, so
// nothing else should allocate meanwhile.
template <class F>
Timing time_calls(const Queries& names, int rounds, F&& decide) {
  size_t blocked = 0;
  names.each([&](std::string_view n) { blocked += decide(n); });  // warm-up
  blocked = 0;
  const unsigned long long a0 = q72bench::allocation_count();
  const auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r) names.each([&](std::string_view n) { blocked += decide(n); });
  const double ms = ms_since(t0);
  const double calls = static_cast<double>(names.size()) * rounds;
  return {ms * 1e6 / calls, static_cast<double>(q72bench::allocation_count() - a0) / calls, blocked / rounds};
}

// `rss_before` and `rss_after` bracket the filter's construction.
void report(const char* title, q72::FilterEngine& filter, const std::vector<std::string>& listed, long rss_before,
            long rss_after, double first_load_ms, std::mt19937& rng) {
  const size_t names = filter.rule_sets()->block_set->size();
  std::printf("\n== %s: %zu names in the block set\n", title, names);
  std::printf("first load (constructor)      %10.1f ms\n", first_load_ms);
  const long rss_before_reloads = resident_bytes();
  // Starts above any real time, so the first run replaces it. The fastest run is kept as the one
  // least disturbed by other load.
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    filter.reload_all();
    best = std::min(best, ms_since(t0));
  }
  std::printf("reload_all (best of 5)        %10.1f ms\n", best);
  // The difference from rss_before_reloads shows whether repeated reloads make the process grow.
  // It is printed with its sign, as memory given back makes it negative.
  const long rss_steady = resident_bytes();
  std::printf("resident memory per name      %10.1f bytes after the first load, %+.1f over 5 reloads\n",
              static_cast<double>(rss_after - rss_before) / static_cast<double>(names),
              static_cast<double>(rss_steady - rss_before_reloads) / static_cast<double>(names));
  std::printf("heap held by the block set    %10.1f bytes per name\n",
              static_cast<double>(filter.rule_sets()->block_set->memory_bytes()) / static_cast<double>(names));
  double export_best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    filter.export_dnsmasq_blocklist();
    export_best = std::min(export_best, ms_since(t0));
  }
  // Part of the first load and of every reload_all above.
  std::printf("hosts export (best of 5)      %10.1f ms\n", export_best);

  // All four timings draw on this one mix, so decide and check_domain are compared on the same
  // names in the same order.
  const Mix mix = make_mix(listed, 400000, rng);
  const Timing d = time_calls(mix.all, 5, [&](std::string_view n) { return filter.decide(n).is_blocked; });
  const Timing c = time_calls(mix.all, 5, [&](std::string_view n) { return filter.check_domain(n).first; });
  const Timing dc = time_calls(mix.clean, 5, [&](std::string_view n) { return filter.decide(n).is_blocked; });
  const Timing cc = time_calls(mix.clean, 5, [&](std::string_view n) { return filter.check_domain(n).first; });
  std::printf("decide, mixed names           %10.1f ns/decision, %.2f allocations/decision (%.0f%% blocked)\n",
              d.ns_per_call, d.allocations_per_call, 100.0 * d.blocked / mix.all.size());
  std::printf("check_domain, mixed names     %10.1f ns/decision, %.2f allocations/decision\n", c.ns_per_call,
              c.allocations_per_call);
  // Hits are shown as a count here, because a few among 100000 names would vanish in a rounded
  // percentage.
  std::printf("decide, clean names           %10.1f ns/decision, %.2f allocations/decision (%zu blocked)\n",
              dc.ns_per_call, dc.allocations_per_call, dc.blocked);
  std::printf("check_domain, clean names     %10.1f ns/decision, %.2f allocations/decision\n", cc.ns_per_call,
              cc.allocations_per_call);
}

void peer_unordered_set(const std::vector<std::string>& listed, std::mt19937& rng) {
  ::malloc_trim(0);
  // The trim before this returns free heap pages to the system. Otherwise the set could fill pages
  // already counted as resident and look smaller than it is.
  const long rss0 = resident_bytes();
  auto* set = new std::unordered_set<std::string>();
  for (const auto& n : listed) set->insert(n);
  // Read before make_mix, so the query names do not count towards the set.
  const long rss1 = resident_bytes();
  const Mix mix = make_mix(listed, 400000, rng);
  // Whole-name lookups only (the filter makes several per decision), each
  // with the std::string a std::unordered_set<std::string> needs for a lookup.
  const Timing t = time_calls(mix.all, 5, [&](std::string_view n) { return set->count(std::string(n)) != 0; });
  std::printf("\n== std::unordered_set<std::string> with the same %zu names\n", set->size());
  std::printf("resident memory per name      %10.1f bytes\n",
              static_cast<double>(rss1 - rss0) / static_cast<double>(set->size()));
  std::printf("one whole-name lookup         %10.1f ns\n", t.ns_per_call);
  delete set;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t synthetic = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/q72-filter-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  // The fixed seed repeats the same names on each run. One generator serves all sections in turn,
  // so an extra draw early on changes every later name.
  std::mt19937 rng(12345);
  {
    // The inner scope ends the config and the filters before the folder they were given paths in
    // is removed.
    q72::ConfigManager config(dir / "config");
    // Nothing here creates this path. It takes the place of the rule source a section leaves out,
    // so the shipped asset and the synthetic list are measured apart.
    const fs::path none = dir / "absent";

    // Code pages and the built-in tables, touched once per process, stay out
    // of the per-name figures.
    { q72::FilterEngine warm_up(config, {none, none, dir / "hosts"}); }

    // The shipped asset.
    {
      ::malloc_trim(0);
      const long rss0 = resident_bytes();
      const auto t0 = Clock::now();
      q72::FilterEngine filter(config, {q72::RULES_BIN_PATH, none, dir / "hosts"});
      const double load_ms = ms_since(t0);
      const long rss1 = resident_bytes();
      // The names are copied out only after rss1 is read, so this vector stays out of the filter's
      // footprint.
      std::vector<std::string> listed;
      filter.rule_sets()->block_set->for_each([&](std::string_view n) { listed.emplace_back(n); });
      report("shipped rule asset", filter, listed, rss0, rss1, load_ms, rng);
    }

    // A synthetic list.
    std::vector<std::string> listed;
    {
      // Repeated draws are dropped, so the loop runs until the wanted number of different names is
      // reached.
      std::unordered_set<std::string> unique;
      while (unique.size() < synthetic) unique.insert(random_domain(rng));
      listed.assign(unique.begin(), unique.end());
      // The end of this block flushes and closes the file before the filter below loads it, and
      // frees `unique` before memory is measured. `listed` lives on, but is resident in both
      // readings and cancels out.
      std::ofstream out(dir / "extra_rules.txt");
      for (const auto& n : listed) out << n << '\n';
    }
    {
      ::malloc_trim(0);
      const long rss0 = resident_bytes();
      const auto t0 = Clock::now();
      q72::FilterEngine filter(config, {none, dir / "extra_rules.txt", dir / "hosts"});
      const double load_ms = ms_since(t0);
      report("synthetic list", filter, listed, rss0, resident_bytes(), load_ms, rng);
    }
    // Runs after the filter's scope has ended and takes the same `listed`, so both structures are
    // measured with equal contents.
    peer_unordered_set(listed, rng);
  }
  std::error_code ec;
  // With an error code a failed removal does not throw, and the result is ignored because the
  // figures are already printed.
  fs::remove_all(dir, ec);
  return 0;
}
