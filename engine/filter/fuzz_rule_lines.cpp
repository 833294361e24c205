// libFuzzer target for the rule-line reader and the rule syntax: any bytes,
// in any chunking, give the same clean names, and every name can be stored
// and found again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_util.h"
#include "engine/filter/domain_decision.h"
#include "engine/filter/domain_set.h"
#include "engine/filter/rule_file_reader.h"
#include "engine/filter/rule_syntax.h"

namespace {

// Traps instead of using assert, so the checks stay active under NDEBUG and libFuzzer records the
// failing input as a crash.
void require(bool ok) {
  if (!ok) __builtin_trap();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void check_line(std::string_view line) {
  require(!line.empty() && line.front() != '#');
  require(!is_space(line.front()) && !is_space(line.back()));
  require(line.find_first_of("\r\n") == std::string_view::npos);
  for (char c : line) require(!(c >= 'A' && c <= 'Z'));
  require(q72::is_valid_utf8(line));
  if (auto name = q72::adblock_rule_domain(line)) {
    // The name must be copied unchanged from right after the bars: for "||ads.example^",
    // "ads.example" passes, while "example" traps.
    require(!name->empty() && line.starts_with("||") && line.substr(2).starts_with(*name));
    require(name->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._-") == std::string_view::npos);
  }
  // The decision's own helpers must take any line too.
  const q72::NormalizedName n(line);
  (void)q72::has_adult_keyword(n.view());
  (void)q72::has_mail_prefix(n.view());
  (void)q72::SuffixKeys(n.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> whole, split;
  q72::RuleLineSplitter one([&whole](std::string_view line) {
    check_line(line);
    whole.emplace_back(line);
  });
  one.feed(in);
  one.finish();
  // The first byte picks the split point, so the fuzzer can move it: with 4 bytes and a first byte
  // of 7, 7 % 5 = 2 gives chunks of 2 and 2. The + 1 lets the cut fall at the very end, leaving
  // the second chunk empty; empty input has no first byte to read.
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  q72::RuleLineSplitter two([&split](std::string_view line) { split.emplace_back(line); });
  two.feed(in.substr(0, cut));
  two.feed(in.substr(cut));
  two.finish();
  require(whole == split);

  q72::DomainSetBuilder builder;
  // Repeated lines make add return false, which is fine here: the earlier copy must still be found
  // below. More than 32 distinct lines also make the builder's 64-slot table grow.
  for (const auto& line : whole) builder.add(line);
  const q72::DomainSet set = builder.build();
  for (const auto& line : whole) {
    require(set.contains(line));
    // SuffixKeys includes the whole line as a key, so a stored line must match even with no dot in
    // it.
    require(q72::matches_domain_or_suffix(line, set));
  }
  return 0;
}
