#pragma once
// Small helpers of the host-settings tests: environment changes that undo
// themselves, and a PATH that holds only some of the recording stand-ins.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/sandbox_env.h"

namespace q72test {

using Calls = std::vector<std::vector<std::string>>;
using EnvVars = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

// Sets (or, with nullopt, removes) environment variables; the destructor puts
// back what was there before.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  explicit ScopedEnv(const EnvVars& vars) {
    for (const auto& [k, v] : vars) set(k, v);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& key, const std::optional<std::string>& value) {
    const char* old = std::getenv(key.c_str());
    saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(key.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(key.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A folder with copies of every stand-in except `missing`, and of the few
// programs the stand-ins themselves need: as PATH it plays a machine that
// lacks those tools (and every other real one, so the machine's own gsettings
// can never be reached).
inline std::filesystem::path standins_without(const TempDir& dir, const std::set<std::string>& missing) {
  namespace fs = std::filesystem;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  for (const auto& e : fs::directory_iterator(fakebin_dir())) {
    const std::string name = e.path().filename().string();
    if (missing.count(name)) continue;
    fs::copy_file(e.path(), bin / name, fs::copy_options::overwrite_existing);
  }
  for (const char* tool : {"bash", "basename", "cat", "dirname", "echo", "flock", "mkdir", "sleep", "tr", "wc"}) {
    if (missing.count(tool)) continue;
    fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
  }
  return bin;
}

// The recorded stand-in that plays the privileged helper; it records its
// calls under its own name, "q72-root-helper".
inline std::filesystem::path fake_root_helper() {
  return source_dir() / "tests" / "engine" / "sysnet" / "fake_root_helper" / "q72-root-helper";
}

}  // namespace q72test
