// Build step: makes the shipped rule asset adblock_rules.bin from published
// block lists in Adblock syntax. Every whole-domain rule "||name^" (also with
// "$important") gives one lower-case name per line; the result is sorted,
// each name once, gzip-compressed, so the same lists always give the same file.
//
//   make_rule_asset OUTPUT LIST...
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "engine/filter/rule_file_reader.h"
#include "engine/filter/rule_syntax.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* HEADER =
    "# Whole-domain block rules taken from EasyList and EasyPrivacy (https://easylist.to/),\n"
    "# by the EasyList authors, under GPLv3 or CC BY-SA 3.0 or later.\n";

bool write_gzip(const fs::path& path, const std::set<std::string>& names) {
  gzFile gz = gzopen(path.c_str(), "wb9");
  if (!gz) return false;
  bool ok = gzputs(gz, HEADER) >= 0;
  for (const auto& name : names) {
    if (!ok) break;
    ok = gzwrite(gz, name.data(), static_cast<unsigned>(name.size())) == static_cast<int>(name.size()) &&
         gzputc(gz, '\n') == '\n';
  }
  return gzclose(gz) == Z_OK && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT LIST...\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  std::set<std::string> names;
  for (int i = 2; i < argc; ++i) {
    const bool read = q72::read_text_rule_file(argv[i], [&names](std::string_view line) {
      if (auto name = q72::adblock_rule_domain(line)) names.emplace(*name);
    });
    if (!read) {
      std::fprintf(stderr, "make_rule_asset: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  if (names.empty()) {
    std::fprintf(stderr, "make_rule_asset: no whole-domain rules found\n");
    return 1;
  }
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  const fs::path tmp = out.string() + ".tmp";
  if (!write_gzip(tmp, names)) {
    std::fprintf(stderr, "make_rule_asset: cannot write %s\n", tmp.c_str());
    fs::remove(tmp, ec);
    return 1;
  }
  fs::rename(tmp, out, ec);
  if (ec) {
    std::fprintf(stderr, "make_rule_asset: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("%s: %zu names\n", out.filename().c_str(), names.size());
  return 0;
}
