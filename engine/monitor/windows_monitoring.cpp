// The Windows system facilities of the monitor: adapter byte counters, the
// socket table with owning processes, process names and termination. Linux
// reads /proc/net/dev, runs `ss` and signals processes instead.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <psapi.h>

#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/monitor/process_inspector.h"
#include "engine/monitor/traffic_monitor.h"

namespace q72 {
namespace {

// With length -1 the size includes the closing NUL: L"Wi-Fi" gives n = 6 and a string of 5. A
// result of 0 (failure) or 1 (empty) gives an empty string.
std::string narrow(const wchar_t* w) {
  if (!w || !*w) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// `addr` must point to an address of the given family, in network byte order; a failed conversion
// gives an empty text.
std::string ip_text(int family, const void* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!InetNtopA(family, const_cast<void*>(addr), buf, sizeof buf)) return {};
  return buf;
}

// Retries while the table grows between the size query and the read.
bool read_extended_table(std::vector<char>& buf, bool tcp, ULONG family) {
  // With an empty buffer the first call only learns the size, which leaves three tries at reading.
  // The size may be outdated by the next call if sockets were opened meanwhile.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    const DWORD rc = tcp ? GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                               TCP_TABLE_OWNER_PID_ALL, 0)
                         : GetExtendedUdpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                               UDP_TABLE_OWNER_PID, 0);
    if (rc == NO_ERROR) return true;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return false;
    buf.resize(size);
  }
  return false;
}

}  // namespace

ByteCounts read_interface_bytes() {
  PMIB_IF_TABLE2 table = nullptr;
  if (GetIfTable2(&table) != NO_ERROR || !table) return {0, 0};
  std::vector<AdapterCounters> adapters;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    // Alias and description are joined so that sum_adapter_counters() finds "loopback" in either
    // of them.
    adapters.push_back({narrow(row.Alias) + " " + narrow(row.Description), static_cast<int64_t>(row.InOctets),
                        static_cast<int64_t>(row.OutOctets)});
  }
  // The system allocated the table, so it is released here, after the names and counters have been
  // copied.
  FreeMibTable(table);
  return sum_adapter_counters(adapters);
}

// Reads TCP over IPv4 and IPv6, then UDP over both. If one of the four reads fails the result is
// none, not a partial list.
std::optional<std::vector<WindowsSocketEntry>> enumerate_windows_sockets() {
  std::vector<WindowsSocketEntry> out;
  std::vector<char> buf;
  if (!read_extended_table(buf, true, AF_INET)) return std::nullopt;
  const auto* t4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < t4->dwNumEntries; ++i) {
    const auto& r = t4->table[i];
    WindowsSocketEntry e;
    e.pid = r.dwOwningPid;
    e.is_stream = true;
    // An all-zero remote address means no peer, as for a listening socket. Such an entry still
    // counts as a connection of its program but adds no endpoint.
    if (r.dwRemoteAddr != 0) {
      e.remote_ip = ip_text(AF_INET, &r.dwRemoteAddr);
      // The port is in network byte order in the low 16 bits: 443 is held as 0xBB01 and ntohs
      // makes it 0x01BB.
      e.remote_port = ntohs(static_cast<u_short>(r.dwRemotePort));
    }
    out.push_back(e);
  }
  // Emptied so that the next read starts with a size query. The entries in `out` are copies, so
  // they do not depend on the buffer.
  buf.clear();
  if (!read_extended_table(buf, true, AF_INET6)) return std::nullopt;
  const auto* t6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < t6->dwNumEntries; ++i) {
    const auto& r = t6->table[i];
    WindowsSocketEntry e;
    e.pid = r.dwOwningPid;
    e.is_stream = true;
    static const UCHAR ZERO[16] = {};
    if (memcmp(r.ucRemoteAddr, ZERO, 16) != 0) {
      e.remote_ip = ip_text(AF_INET6, r.ucRemoteAddr);
      e.remote_port = ntohs(static_cast<u_short>(r.dwRemotePort));
    }
    out.push_back(e);
  }
  // UDP sockets of this table carry no remote end.
  for (ULONG family : {static_cast<ULONG>(AF_INET), static_cast<ULONG>(AF_INET6)}) {
    buf.clear();
    if (!read_extended_table(buf, false, family)) return std::nullopt;
    if (family == AF_INET) {
      const auto* u = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < u->dwNumEntries; ++i) out.push_back({u->table[i].dwOwningPid, false, std::nullopt, 0});
    } else {
      const auto* u = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < u->dwNumEntries; ++i) out.push_back({u->table[i].dwOwningPid, false, std::nullopt, 0});
    }
  }
  return out;
}

// Gives the file name without its directory: "C:\Apps\curl.exe" becomes "curl.exe". None when the
// process has ended, may not be opened, or has a path longer than the buffer.
std::optional<std::string> windows_exe_name(uint32_t pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return std::nullopt;
  wchar_t path[MAX_PATH * 2] = {};
  DWORD len = static_cast<DWORD>(std::size(path));
  // `len` is counted in characters, not bytes, hence std::size above.
  const BOOL ok = QueryFullProcessImageNameW(h, 0, path, &len);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  const std::string full = narrow(path);
  const size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

// An empty string means the request was accepted; otherwise the text names the failing call and
// its error code. Termination is asynchronous, so the process may still exist briefly after this
// returns.
std::string windows_terminate_process(long pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) return "OpenProcess hata kodu " + std::to_string(GetLastError());
  const BOOL ok = TerminateProcess(h, 15);
  // Read before CloseHandle, which could overwrite the thread's last error.
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return "TerminateProcess hata kodu " + std::to_string(err);
  return {};
}

}  // namespace q72
#endif
