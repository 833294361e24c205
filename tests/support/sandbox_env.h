#pragma once
// What every sandboxed test needs: a check that it really runs in its own
// network namespace, temporary folders, and paths of the build.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace q72test {

// True when this process's namespace of the given kind ("net", "mnt") is not
// the one the sandbox was started from.
bool in_own_namespace(const std::string& kind);
// True when this process's network namespace is not the host's.
bool in_own_network_namespace();
// The machine's own file tree, as the process that started the sandbox sees
// it (/proc/<pid>/root of that ancestor); empty when it cannot be found.
// Lets a test prove that what it changed stayed inside the sandbox.
std::filesystem::path host_root();
// True when the folder (an absolute path such as /etc) is a layer of the
// sandbox's own: what is written there never reaches the machine's disk.
bool is_private_layer(const std::filesystem::path& dir);
// Exits with a message when not inside the sandbox launcher's namespaces.
void require_sandbox();

std::filesystem::path source_dir();   // the checkout
std::filesystem::path bin_dir();      // executable, libraries, assets
std::filesystem::path fakebin_dir();  // recording stand-ins
std::filesystem::path fakebin_log_dir();

// A fresh folder under /tmp, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

// Runs a command (no shell), returns its exit code; output into *out when given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, int timeout_s = 60);
// Same, but fails the current test when the command fails.
std::string run_ok(const std::vector<std::string>& argv, int timeout_s = 60);

// The calls the stand-in `name` recorded, oldest first; each is the full
// argument vector, the program's name first: {"nmcli", "-t", "device"}.
// (Stored one call per line, fields separated by the byte 0x1f.)
std::vector<std::vector<std::string>> fakebin_calls(const std::string& name);
void clear_fakebin_calls();

// Number of open descriptors of this process.
int open_fd_count();

// The live (not zombie) processes whose parent is `parent`.
std::vector<pid_t> child_processes(pid_t parent);

// Asks `pred` every 50 ms until it holds (true) or `limit` passes (false).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit);

}  // namespace q72test
