#pragma once
// A filter over a private settings folder and private rule files, so no test
// reads or writes the real home folder.
#include <memory>
#include <set>
#include <string>

#include "engine/core/config_manager.h"
#include "engine/filter/filter_engine.h"
#include "tests/support/sandbox_env.h"

namespace q72test {

// The bytes of one gzip member holding `text`.
std::string gzip_bytes(const std::string& text);

std::set<std::string> names_of(const q72::DomainSet& set);

struct FilterFixture {
  TempDir dir;
  q72::ConfigManager config{dir / "config"};
  q72::FilterPaths paths{dir / "adblock_rules.bin", dir / "extra_rules.txt", dir / "q72-blocklist.hosts"};

  void write_asset(const std::string& text) { write_file(paths.rules_bin, gzip_bytes(text)); }
  void write_extra(const std::string& text) { write_file(paths.extra_rules, text); }
  std::unique_ptr<q72::FilterEngine> make() { return std::make_unique<q72::FilterEngine>(config, paths); }
};

}  // namespace q72test
