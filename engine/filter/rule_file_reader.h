#pragma once
// Reading of the rule files: the shipped gzip asset and the plain downloaded
// list. Each yields one name per line: invalid UTF-8 dropped, white space
// trimmed, ASCII letters lowered, empty lines and "#" comments skipped, every
// other line taken whole.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace q72 {

using RuleLineSink = std::function<void(std::string_view name)>;

// Splits a byte stream into rule lines at LF, CR LF and CR, in any chunking.
class RuleLineSplitter {
 public:
  explicit RuleLineSplitter(RuleLineSink sink) : sink_(std::move(sink)) {}
  void feed(std::string_view bytes);
  // The stream ended cleanly: the last line counts even without a line break.
  void finish();
  // The stream broke off: the partial line after the last line break is
  // dropped, since a cut name is another name.
  void abandon() { pending_.clear(); }

 private:
  void emit(std::string_view line);

  RuleLineSink sink_;
  std::string pending_;
  std::string scratch_;
};

// Both return true when the whole file was read, false when it is missing,
// cannot be read, is not gzip data or is damaged; the names before the
// failure have been passed to the sink either way.
bool read_gzip_rule_file(const std::filesystem::path& path, const RuleLineSink& sink);
bool read_text_rule_file(const std::filesystem::path& path, const RuleLineSink& sink);

}  // namespace q72
