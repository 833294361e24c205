#pragma once
// Which programs hold network sockets right now, where they talk to, and how
// their names and peers are shown. ProcessInspector has no state: each scan
// enumerates anew and builds new rows.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/constants.h"
#include "engine/core/platform.h"
#include "engine/monitor/scanned_app.h"

namespace q72 {

// How long the scan waits for the connection listing. `ss -p` reads every
// process's descriptors, so programs that hold very many sockets make it
// slow; the scan then goes on without the listing rather than wait for it.
inline constexpr int SOCKET_LISTING_LIMIT_MS = 2500;

// Owner of a well-known outside address range, by dotted prefix.
struct KnownIpOwner {
  std::string_view prefix;
  std::string_view label;
};
extern const std::vector<KnownIpOwner> KNOWN_IP_OWNERS;

// One internet socket as the Windows socket table gives it.
struct WindowsSocketEntry {
  std::optional<uint32_t> pid;  // none: no owner known
  bool is_stream = true;
  std::optional<std::string> remote_ip;  // none: no remote end
  uint16_t remote_port = 0;
};

class ProcessInspector {
 public:
  ProcessInspector() = delete;

  // Process name in lower case -> display name; keys match whole.
  static const std::vector<std::pair<std::string_view, std::string_view>> FRIENDLY_NAMES;

  // The display name of a process name: the table's, "Sistem Servisi" for an
  // empty name, else the name capitalised. No ".exe" is removed here.
  static std::string friendly_name(std::string_view raw_proc);
  // The address (brackets at its ends dropped) with a note saying whether it
  // is this machine, the local network or a known outside owner.
  static std::string resolve_ip_label(std::string_view ip_str);
  // The address itself, as the filter and the lists know it: without the
  // brackets around an IPv6 address ("[2001:db8::7]") and without its zone
  // ("%eth0").
  static std::string bare_address(std::string_view ip_str);

  // One row per program with sockets now, then one per blocked-count name that
  // has none, ordered by sockets and then blocked count, both descending.
  // A failed listing is not reported: the rows are what could be collected.
  // A listing that takes longer than `listing_limit` is stopped and counts as
  // failed (Linux; the Windows socket table is read without a wait).
  static std::vector<ScannedApp> scan_active_apps(
      const AppBlockedCounts& app_blocked_counts,
      std::chrono::milliseconds listing_limit = std::chrono::milliseconds(SOCKET_LISTING_LIMIT_MS));

  // ---- The pieces of a scan, for the tests and the platform parts

  // Rows from `ss -tunp` output (header line first).
  static std::vector<ScannedApp> apps_from_ss_listing(std::string_view listing,
                                                       const AppBlockedCounts& app_blocked_counts);
  // Rows from the Windows socket table; `exe_name_of` gives a process's
  // executable name, or none when it cannot be read.
  static std::vector<ScannedApp> apps_from_windows_sockets(
      const std::vector<WindowsSocketEntry>& sockets,
      const std::function<std::optional<std::string>(uint32_t)>& exe_name_of,
      const AppBlockedCounts& app_blocked_counts);
};

}  // namespace q72
