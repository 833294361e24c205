/*
 * Turns the machine's open sockets into one row per program, then appends rows for programs that
 * have only a blocked count. A collector reads the platform's source (`ss` output on Linux, the
 * socket table on Windows), drops hidden processes, derives a display name and hands the socket to
 * AppRows. AppRows merges sockets by display name while they arrive; its finish() adds the history
 * rows, fills the list fields and sorts. The display names and the address notes come from two
 * fixed tables, which the live connection poll depends on as well.
 */
#include "engine/monitor/process_inspector.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <set>

#include "common/ip_literal.h"
#include "common/process.h"
#include "common/text_util.h"
#include "engine/monitor/unicode_case.h"

namespace q72 {

#ifdef _WIN32
// engine/monitor/windows_monitoring.cpp
std::optional<std::vector<WindowsSocketEntry>> enumerate_windows_sockets();
std::optional<std::string> windows_exe_name(uint32_t pid);
#endif

// Keys must be lower case, since friendly_name() lowers the name before comparing. Keys that share
// a display name, such as "brave" and "brave-browser", end up in one row. The display name is also
// what is looked up in the blocked counts, so changing it here changes which count a row receives.
const std::vector<std::pair<std::string_view, std::string_view>> ProcessInspector::FRIENDLY_NAMES = {
    {"brave", "Brave Tarayıcı"},
    {"brave-browser", "Brave Tarayıcı"},
    {"opera", "Opera Tarayıcı"},
    {"chrome", "Google Chrome"},
    {"chromium", "Chromium"},
    {"firefox", "Mozilla Firefox"},
    {"claude", "Claude AI Masaüstü"},
    {"antigravity", "Antigravity IDE"},
    {"language_server", "Antigravity Dil Sunucusu"},
    {"python3", "Python3 Servisi"},
    {"curl", "cURL Aracı"},
    {"wget", "Wget Aracı"},
    {"code", "VS Code"},
    {"electron", "Electron Uygulaması"},
    // The kernel keeps 15 characters of a process name.
    {"telegram-deskto", "Telegram"},
    {"discord", "Discord"},
    {"spotify", "Spotify"},
};

const std::vector<KnownIpOwner> KNOWN_IP_OWNERS = {
    {"160.79.104.", "anthropic.com"},
    {"142.250.", "google.com (Google / YouTube)"},
    {"142.251.", "googleusercontent.com (Google Cloud)"},
    {"172.217.", "googleapis.com (Google Servisleri)"},
    {"34.54.", "googleusercontent.com (Google Cloud)"},
    {"104.16.", "cloudflare.com (Cloudflare CDN)"},
    {"104.18.", "cloudflare.com (Cloudflare CDN)"},
    {"1.1.1.", "one.one.one.one (Cloudflare DNS)"},
    {"9.9.9.", "quad9.net (Quad9 DNS)"},
    {"140.82.", "github.com (GitHub)"},
    {"185.199.", "githubusercontent.com (GitHub CDN)"},
};

namespace {

// Must be lower case, because the process name is lowered before the search. A word hides a
// process wherever it stands in the name, not only as the whole name.
constexpr std::string_view HIDDEN_NAME_WORDS[] = {"claude", "antigravity", "language_server", "agy"};
constexpr const char* HISTORY_ENDPOINT = "Şu an aktif açık soket yok (Geçmiş kayıt)";
constexpr const char* HISTORY_PROTOCOLS = "DNS/HTTPS";
constexpr const char* NO_REMOTE_SAMPLE = "127.0.0.1 (Yerel Soket)";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_hidden_process(std::string_view proc_name) {
  const std::string lower = to_lower_unicode(proc_name);
  return std::any_of(std::begin(HIDDEN_NAME_WORDS), std::end(HIDDEN_NAME_WORDS),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// The rows of one scan while sockets are being collected.
class AppRows {
 public:
  explicit AppRows(const AppBlockedCounts& counts) : counts_(counts) {}

  // A socket always adds to the row's count, pid and protocol; only one with a non-loopback peer
  // adds an address and an endpoint. Pids are a set, so five sockets of one process give five
  // connections but one pid.
  void record(const std::string& display, std::string_view raw_name, const std::string& pid_s,
              const std::string& proto, const std::string& peer_ip, std::string_view peer_port,
              bool peer_is_loopback) {
    Row& row = row_for(display, raw_name);
    row.pids.insert(pid_s);
    row.protocols.insert(proto);
    row.app.active_connections += 1;
    if (peer_ip.empty() || peer_is_loopback) return;
    row.remote_ips.insert(peer_ip);
    std::string ep = proto + " -> " + host_port_text(ProcessInspector::resolve_ip_label(peer_ip), peer_port);
    auto& eps = row.app.remote_endpoints;
    // Several sockets to the same address and port show as one endpoint, and the order of first
    // meeting is kept.
    if (std::find(eps.begin(), eps.end(), ep) == eps.end()) eps.push_back(std::move(ep));
  }

  // Call once, after the last record(): the rows are moved out into the result.
  std::vector<ScannedApp> finish() {
    for (const auto& [key, count] : counts_) {
      // new_row() enters the key in the index too, so a name that occurs twice in the counts
      // yields one history row, with the first count, just as row_for() takes the first match.
      if (index_.count(key)) continue;
      Row& row = new_row(key);
      row.app.raw_name = to_lower_unicode(key);
      row.app.blocked_count = count;
      row.protocols.insert(HISTORY_PROTOCOLS);
      row.app.remote_endpoints.push_back(HISTORY_ENDPOINT);
    }
    std::vector<ScannedApp> result;
    result.reserve(rows_.size());
    for (auto& row : rows_) {
      // std::set keeps its members sorted by their bytes, which for UTF-8 is
      // the order of the characters.
      row.app.pids_list.assign(row.pids.begin(), row.pids.end());
      row.app.pid_count = static_cast<long long>(row.app.pids_list.size());
      row.app.protocols_str = join(std::vector<std::string>(row.protocols.begin(), row.protocols.end()), "/");
      row.app.remote_ips_list.assign(row.remote_ips.begin(), row.remote_ips.end());
      row.app.sample_remote = row.app.remote_ips_list.empty()
                                  ? std::string(NO_REMOTE_SAMPLE)
                                  : ProcessInspector::resolve_ip_label(row.app.remote_ips_list.front());
      result.push_back(std::move(row.app));
    }
    // History rows have no connections, so they follow all rows with sockets: 5 sockets and 0
    // blocked, then 2 and 90, then 0 and 300. Being stable, the sort leaves equal rows in the
    // order they were made.
    std::stable_sort(result.begin(), result.end(), [](const ScannedApp& a, const ScannedApp& b) {
      if (a.active_connections != b.active_connections) return a.active_connections > b.active_connections;
      return a.blocked_count > b.blocked_count;
    });
    return result;
  }

 private:
  struct Row {
    ScannedApp app;
    std::set<std::string> pids, protocols, remote_ips;
  };

  // The index is taken before the row is appended, so it is the new row's position. The returned
  // reference holds only until the next new_row(), which may move the vector's storage; that is
  // why the map keeps positions.
  Row& new_row(const std::string& display) {
    index_[display] = rows_.size();
    rows_.emplace_back();
    rows_.back().app.name = display;
    return rows_.back();
  }

  // The raw name and blocked count are set only when the row is created, so the first process met
  // under a display name decides raw_name.
  Row& row_for(const std::string& display, std::string_view raw_name) {
    auto it = index_.find(display);
    if (it != index_.end()) return rows_[it->second];
    Row& row = new_row(display);
    row.app.raw_name = std::string(raw_name);
    for (const auto& [key, count] : counts_) {
      if (key == display) {
        row.app.blocked_count = count;
        break;
      }
    }
    return row;
  }

  // Held by reference: the counts must outlive this object.
  const AppBlockedCounts& counts_;
  std::vector<Row> rows_;  // in the order their first socket was met
  std::map<std::string, size_t> index_;
};

void collect_ss_listing(std::string_view listing, AppRows& rows) {
  // Takes the first process listed for a socket, so a shared socket counts for one program. It is
  // searched in the whole line rather than in the split fields, because a process name may contain
  // spaces.
  static const std::regex PROCESS_PART(R"re(users:\(\("([^"]+)",pid=(\d+))re");
  bool header = true;
  size_t start = 0;
  while (start < listing.size()) {
    size_t nl = listing.find('\n', start);
    if (nl == std::string_view::npos) nl = listing.size();
    const std::string line(listing.substr(start, nl - start));
    start = nl + 1;
    if (header) {
      header = false;
      continue;
    }
    const auto parts = split_whitespace(line);
    if (parts.size() < 6) continue;
    std::string proto = parts[0];
    for (char& c : proto) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    const std::string& peer_addr = parts[5];
    std::smatch m;
    if (!std::regex_search(line, m, PROCESS_PART)) continue;
    const std::string proc_name = m[1].str();
    const std::string pid_s = m[2].str();
    if (is_hidden_process(proc_name)) continue;
    const std::string display = ProcessInspector::friendly_name(proc_name);
    std::string peer_ip = peer_addr;
    std::string peer_port;
    // The last colon separates the port, since an IPv6 address has colons of its own.
    const size_t colon = peer_addr.rfind(':');
    if (colon != std::string::npos) {
      peer_ip = peer_addr.substr(0, colon);
      peer_port = peer_addr.substr(colon + 1);
    }
    // ss writes an IPv6 peer as "[2001:db8::7]:443"; the rows carry the
    // address itself, which is what the filter and the lists compare with.
    peer_ip = ProcessInspector::bare_address(peer_ip);
    rows.record(display, proc_name, pid_s, proto, peer_ip, peer_port, starts_with(peer_ip, "127."));
  }
}

void collect_windows_sockets(const std::vector<WindowsSocketEntry>& sockets,
                             const std::function<std::optional<std::string>(uint32_t)>& exe_name_of,
                             AppRows& rows) {
  for (const auto& s : sockets) {
    if (!s.pid || *s.pid == 0) continue;
    std::optional<std::string> proc_name;
    // A failed name lookup costs only this socket; the loop goes on with the others.
    try {
      proc_name = exe_name_of(*s.pid);
    } catch (...) {
      proc_name.reset();
    }
    if (!proc_name) continue;
    if (is_hidden_process(*proc_name)) continue;
    std::string base_proc = *proc_name;
    const std::string lower = to_lower_unicode(base_proc);
    // The suffix is tested on the lowered copy, so "Chrome.EXE" becomes "Chrome" and finds its
    // table entry. The original's length is checked separately because lowering can change the
    // number of bytes. The row's raw_name keeps the suffix.
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0 && base_proc.size() >= 4) {
      base_proc.resize(base_proc.size() - 4);
    }
    const std::string display = ProcessInspector::friendly_name(base_proc);
    const std::string proto = s.is_stream ? "TCP" : "UDP";
    std::string peer_ip;
    std::string peer_port;
    if (s.remote_ip) {
      peer_ip = *s.remote_ip;
      peer_port = std::to_string(s.remote_port);
    }
    const bool loopback = starts_with(peer_ip, "127.") || peer_ip == "::1";
    rows.record(display, *proc_name, std::to_string(*s.pid), proto, peer_ip, peer_port, loopback);
  }
}

}  // namespace

// "CHROME" gives "Google Chrome" from the table; a name not listed, such as "myApp", gives
// "Myapp", as the letters after the first are lowered.
std::string ProcessInspector::friendly_name(std::string_view raw_proc) {
  const std::string key = to_lower_unicode(trim_view(raw_proc));
  for (const auto& [k, v] : FRIENDLY_NAMES) {
    if (k == key) return std::string(v);
  }
  if (raw_proc.empty()) return "Sistem Servisi";
  return capitalize_unicode(raw_proc);
}

std::string ProcessInspector::resolve_ip_label(std::string_view ip_str) {
  while (!ip_str.empty() && (ip_str.front() == '[' || ip_str.front() == ']')) ip_str.remove_prefix(1);
  while (!ip_str.empty() && (ip_str.back() == '[' || ip_str.back() == ']')) ip_str.remove_suffix(1);
  const std::string ip(ip_str);
  if (starts_with(ip, "127.") || ip == "::1") return ip + " (Yerel Servis)";
  if (starts_with(ip, "192.168.") || starts_with(ip, "10.")) return ip + " (Yerel Ağ / Ağ Geçidi)";
  // Only these labels contain "->", which is how the live poll tells an owner's domain from a
  // plain address. Local notes must not use it.
  for (const auto& owner : KNOWN_IP_OWNERS) {
    if (starts_with(ip, owner.prefix)) return ip + " -> " + std::string(owner.label);
  }
  return ip;
}

std::string ProcessInspector::bare_address(std::string_view ip_str) {
  while (!ip_str.empty() && (ip_str.front() == '[' || ip_str.front() == ']')) ip_str.remove_prefix(1);
  while (!ip_str.empty() && (ip_str.back() == '[' || ip_str.back() == ']')) ip_str.remove_suffix(1);
  return std::string(ip_str.substr(0, ip_str.find('%')));
}

std::vector<ScannedApp> ProcessInspector::apps_from_ss_listing(std::string_view listing,
                                                                const AppBlockedCounts& app_blocked_counts) {
  AppRows rows(app_blocked_counts);
  collect_ss_listing(listing, rows);
  return rows.finish();
}

std::vector<ScannedApp> ProcessInspector::apps_from_windows_sockets(
    const std::vector<WindowsSocketEntry>& sockets,
    const std::function<std::optional<std::string>(uint32_t)>& exe_name_of,
    const AppBlockedCounts& app_blocked_counts) {
  AppRows rows(app_blocked_counts);
  collect_windows_sockets(sockets, exe_name_of, rows);
  return rows.finish();
}

// Failure to get a listing leaves the socket rows out, but finish() runs outside the try block, so
// the history rows are still returned.
std::vector<ScannedApp> ProcessInspector::scan_active_apps(const AppBlockedCounts& app_blocked_counts,
                                                           [[maybe_unused]] std::chrono::milliseconds listing_limit) {
  AppRows rows(app_blocked_counts);
  try {
#ifdef _WIN32
    if (auto sockets = enumerate_windows_sockets()) collect_windows_sockets(*sockets, windows_exe_name, rows);
#else
    // Run by the scan itself, not through the logged runner: it would flood
    // the command log every few seconds while the scanner page is open.
    const RunResult r = run_process({"ss", "-tunp"}, listing_limit);
    if (r.outcome == RunResult::Outcome::Exited && r.code == 0) collect_ss_listing(utf8_sanitize(r.out), rows);
#endif
  } catch (...) {
    // The rows collected so far stay; the history rows still follow.
  }
  return rows.finish();
}

}  // namespace q72
