#include "tests/support/sandbox_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/process.h"

namespace fs = std::filesystem;

namespace q72test {

bool in_own_network_namespace() {
  // The launcher records the namespace it left. Process 1's namespace is no
  // reference here: the session itself may already run in a namespace of its own.
  const char* host = std::getenv("Q72_HOST_NETNS");
  if (host == nullptr || *host == '\0') return false;
  struct stat self {};
  if (::stat("/proc/self/ns/net", &self) != 0) return false;
  const std::string mine = std::to_string(self.st_dev) + ":" + std::to_string(self.st_ino);
  return mine != host;
}

void require_sandbox() {
  if (!in_own_network_namespace() || std::getenv("Q72_IN_SANDBOX") == nullptr) {
    std::cerr << "refusing to run outside the test sandbox: start this test through "
                 "tests/support/sandbox (it changes firewall, routes and fixed ports)\n";
    std::exit(3);
  }
}

static fs::path env_path(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? fs::path(v) : fallback;
}

fs::path source_dir() { return env_path("Q72_SOURCE_DIR", fs::current_path()); }
fs::path bin_dir() { return env_path("Q72_BIN_DIR", fs::current_path()); }
fs::path fakebin_dir() { return source_dir() / "tests" / "support" / "fakebin"; }
fs::path fakebin_log_dir() { return env_path("Q72_FAKEBIN_LOG_DIR", "/tmp"); }

TempDir::TempDir() {
  std::string tmpl = "/tmp/q72-test.XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

int run(const std::vector<std::string>& argv, std::string* out, int timeout_s) {
  auto r = q72::run_process(argv, std::chrono::seconds(timeout_s));
  if (out) *out = r.out + r.err;
  if (r.outcome == q72::RunResult::Outcome::SpawnFailed) {
    if (out) *out = r.error;
    return 127;
  }
  return r.code;
}

std::string run_ok(const std::vector<std::string>& argv, int timeout_s) {
  auto r = q72::run_process(argv, std::chrono::seconds(timeout_s));
  std::string cmd;
  for (auto& a : argv) cmd += a + " ";
  EXPECT_EQ(r.outcome, q72::RunResult::Outcome::Exited) << cmd << r.error;
  EXPECT_EQ(r.code, 0) << cmd << "\n" << r.out << r.err;
  return r.out;
}

std::vector<std::vector<std::string>> fakebin_calls(const std::string& name) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(fakebin_log_dir() / (name + ".log"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> args;
    std::string cur;
    for (char c : line) {
      if (c == '\x1f') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    args.push_back(cur);
    calls.push_back(args);
  }
  return calls;
}

void clear_fakebin_calls() {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(fakebin_log_dir(), ec))
    if (e.path().extension() == ".log") fs::remove(e.path(), ec);
}

int open_fd_count() {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); it != fs::directory_iterator(); ++it) ++n;
  return n - 1;  // the iterator's own descriptor
}

}  // namespace q72test
