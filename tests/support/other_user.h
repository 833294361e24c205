#pragma once
// Programs of a test started as another local user, the unprivileged user
// nobody, who plays the attacker: what another user of the machine can do
// without any right of ours.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/process.h"

namespace q72test {

inline const std::vector<std::string> AS_NOBODY = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// A test program of the build (Q72_TEST_DIR).
inline std::filesystem::path test_program(const std::string& name) {
  const char* dir = std::getenv("Q72_TEST_DIR");
  return std::filesystem::path(dir ? dir : "") / name;
}

inline q72::SpawnOptions without_output() {
  q72::SpawnOptions o;
  o.capture_stdout = false;
  o.capture_stderr = false;
  return o;
}

// `argv` started as nobody; throws when it cannot be started.
inline q72::ChildProcess start_as_nobody(std::vector<std::string> argv,
                                         const q72::SpawnOptions& o = without_output()) {
  const std::string name = argv.empty() ? std::string() : argv.front();
  argv.insert(argv.begin(), AS_NOBODY.begin(), AS_NOBODY.end());
  std::string error;
  auto p = q72::ChildProcess::spawn(argv, o, &error);
  if (!p) throw std::runtime_error("cannot start " + name + ": " + error);
  return std::move(*p);
}

}  // namespace q72test
