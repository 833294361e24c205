/*
 * Decides whether the process runs in isolated namespaces by comparing device and inode numbers of
 * namespace links under /proc with those of its ancestors, and offers tests helpers for files,
 * commands, recorded calls and polling. The namespace checks and the search for the machine's file
 * tree climb the same parent chain, which ends at pid 1 or at a process whose stat line cannot be
 * read. No helper keeps state in memory between calls, and folders set by environment variables
 * are looked up afresh each time.
 */
#include "tests/support/sandbox_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/process.h"

namespace fs = std::filesystem;

namespace q72test {

// PID 1 is often unreadable (containers, VMs), so the reference is the chain
// of ancestors: the sandbox launcher unshares below the process that started
// it, so one of our ancestors sits in the namespace we left. A namespace we
// cannot read proves nothing either way.
static bool same_namespace(const struct stat& a, const std::string& link, bool* readable) {
  struct stat b {};
  *readable = ::stat(link.c_str(), &b) == 0;
  // readable comes first because b is all zeros after a failed stat. The device is compared too,
  // since an inode number is unique only within its device.
  return *readable && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Gives 0 when the process is gone or its line cannot be parsed, which ends the callers' loops
// because they run only while pid > 1.
static pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name may hold a ')' itself, so the last one ends it: "42 (a) b) S 7" leaves " S 7"
  // and yields 7.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return 0;
  return static_cast<pid_t>(ppid);
}

bool in_own_namespace(const std::string& kind) {
  struct stat self {};
  if (::stat(("/proc/self/ns/" + kind).c_str(), &self) != 0) return false;
  bool readable = false;
  // Sharing pid 1's namespace settles it as not private. A different or unreadable one does not
  // settle it: an ancestor must still differ.
  if (same_namespace(self, "/proc/1/ns/" + kind, &readable)) return false;
  for (pid_t pid = ::getppid(); pid > 1; pid = parent_of(pid)) {
    const bool same = same_namespace(self, "/proc/" + std::to_string(pid) + "/ns/" + kind, &readable);
    if (readable && !same) return true;
  }
  return false;
}

// The launcher also records the namespace it left; when it did, ours must
// differ from that one too.
bool in_own_network_namespace() {
  if (!in_own_namespace("net")) return false;
  const char* host = std::getenv("Q72_HOST_NETNS");
  if (host == nullptr || *host == '\0') return true;
  struct stat self {};
  if (::stat("/proc/self/ns/net", &self) != 0) return false;
  // The recorded form is device:inode, so device 4 with inode 4026531840 compares as
  // "4:4026531840".
  return std::to_string(self.st_dev) + ":" + std::to_string(self.st_ino) != host;
}

// Picks the nearest ancestor with another mount namespace. The returned path works only while that
// ancestor lives.
fs::path host_root() {
  struct stat self {};
  if (::stat("/proc/self/ns/mnt", &self) != 0) return {};
  for (pid_t pid = ::getppid(); pid > 1; pid = parent_of(pid)) {
    bool readable = false;
    const std::string proc = "/proc/" + std::to_string(pid);
    const bool same = same_namespace(self, proc + "/ns/mnt", &readable);
    if (readable && !same) return proc + "/root";
  }
  return {};
}

bool is_private_layer(const fs::path& dir) {
  const fs::path host = host_root();
  if (host.empty()) return false;
  struct stat inside {}, outside {};
  // relative_path drops the leading slash. Joining host with an absolute "/etc" would discard host
  // and compare the folder with itself.
  if (::stat(dir.c_str(), &inside) != 0 || ::stat((host / dir.relative_path()).c_str(), &outside) != 0) return false;
  return inside.st_dev != outside.st_dev;
}

void require_sandbox() {
  if (!in_own_network_namespace() || !in_own_namespace("mnt") || std::getenv("Q72_IN_SANDBOX") == nullptr) {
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
  // mkdtemp writes the final name over the X's, so it needs a writable buffer.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of thrown out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as "". child_processes relies on this when a process ends
// during its listing.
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
  // EXPECT, since ASSERT works only in functions returning void; the output is returned even after
  // a failure.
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
    // The last field has no separator after it. Empty fields are kept: "a", 0x1f, 0x1f, "b" gives
    // three.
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

std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const std::string stat = read_file(it->path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && state != "Z" && ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // pred is asked before the clock, so even a zero limit gets one try.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int open_fd_count() {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); it != fs::directory_iterator(); ++it) ++n;
  return n - 1;  // the iterator's own descriptor
}

}  // namespace q72test
