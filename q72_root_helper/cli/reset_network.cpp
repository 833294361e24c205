/*
 * Undoes the program's network changes one after another, without stopping at a failed step, and
 * collects records for the answer. The resolver file is built under a temporary name and renamed
 * into place, and its outcome becomes one more record.
 */
#include "q72_root_helper/cli/reset_network.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/fd_write.h"
#include "common/text_util.h"
#include "common/unique_fd.h"
#include "q72_root_helper/base/helper_constants.h"
#include "q72_root_helper/base/ipv6_guard.h"
#include "q72_root_helper/base/run_cmd.h"
#include "q72_root_helper/cli/dns_redirect.h"
#include "q72_root_helper/cli/killswitch.h"
#include "q72_root_helper/wireguard/teardown_routing.h"

namespace q72::root_helper {
namespace {

constexpr const char* FALLBACK_RESOLV_CONF = "nameserver 1.1.1.1\nnameserver 9.9.9.9\n";

// Reads errno, so call it before anything else can overwrite it.
std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Empty on success, else what failed.
std::string write_new_file(const std::string& path, const std::string& text) {
  // O_EXCL makes an existing name an error, so nothing is written through a file or link already
  // there.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return os_error("open " + path);
  ::fchmod(fd.get(), 0644);
  if (!write_all(fd.get(), text)) return os_error("write " + path);
  // The data must be on disk before the caller's rename gives it the real name, or a crash could
  // leave an empty file.
  if (::fsync(fd.get()) != 0) return os_error("fsync " + path);
  // release() gives up ownership first, so the destructor does not close the descriptor again.
  if (::close(fd.release()) != 0) return os_error("close " + path);
  return {};
}

// Only the first IPv4 default route's link; nothing when there is none.
void reset_default_link_mtu(CommandLogs& logs) {
  const CmdResult route = run_cmd({"ip", "-o", "-4", "route", "show", "to", "default"});
  if (route.rc != 0 || route.out.find("dev ") == std::string::npos) return;
  const auto words = split_whitespace(route.out);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "dev") continue;
    if (i + 1 >= words.size()) return;
    const std::string& dev = words[i + 1];
    const CmdResult set = run_cmd({"ip", "link", "set", "dev", dev, "mtu", "1500"});
    logs.push_back({"ip link set dev " + dev + " mtu 1500", set.rc, set.out, set.err});
    return;
  }
}

}  // namespace

RootCommandRecord restore_resolv_conf(const std::string& resolv_conf, const std::string& stub) {
  std::error_code ec;
  const bool stub_exists = std::filesystem::exists(stub, ec);  // a link to an existing file counts
  const std::filesystem::path target(resolv_conf);
  // Same directory as the target, because rename cannot cross file systems. With pid 1234,
  // /etc/resolv.conf gives /etc/.resolv.conf.q72-1234.
  const std::string tmp =
      (target.parent_path() / ("." + target.filename().string() + ".q72-" + std::to_string(::getpid()))).string();
  ::unlink(tmp.c_str());  // left by a run that was cut short

  std::string error;
  if (stub_exists) {
    if (::symlink(stub.c_str(), tmp.c_str()) != 0) error = os_error("symlink " + stub + " " + tmp);
  } else {
    error = write_new_file(tmp, FALLBACK_RESOLV_CONF);
  }
  // The rename replaces the old file or link in one step: readers see either
  // the old resolver set-up or the new one, never none.
  if (error.empty() && ::rename(tmp.c_str(), resolv_conf.c_str()) != 0)
    error = os_error("rename " + tmp + " " + resolv_conf);
  // A failure at any point leaves the old file as it was and drops the temporary one.
  if (!error.empty()) {
    ::unlink(tmp.c_str());
    return {"restore /etc/resolv.conf", 1, "", error};
  }
  if (stub_exists)
    return {"ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf", 0,
            "Orijinal systemd-resolved bağlantısı onarıldı.", ""};
  return {"write /etc/resolv.conf", 0, "Cloudflare & Quad9 DNS yazıldı.", ""};
}

RootActionResult emergency_network_reset() {
  CommandLogs logs;
  remove_killswitch_chain();
  logs.push_back({"iptables flush Q72_KILLSWITCH", 0, "Temizlendi", ""});
  remove_ipv6_guard(logs);
  remove_dns_redirect();
  teardown_wireguard_routing(logs, WG_IFACE);
  // Comes before the NetworkManager restart, so the restart finds the resolver file already
  // replaced.
  logs.push_back(restore_resolv_conf());
  reset_default_link_mtu(logs);
  run_recorded({"resolvectl", "flush-caches"}, logs);
  run_recorded({"systemctl", "restart", "NetworkManager"}, logs);

  RootActionResult r = RootActionResult::object();
  // Fixed: failed steps show only as a nonzero rc in the logs.
  r[RESULT_OK] = true;
  r[RESULT_LOGS] = logs_to_json(logs);
  return r;
}

}  // namespace q72::root_helper
