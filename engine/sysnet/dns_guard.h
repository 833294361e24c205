#pragma once
// The DNS guard supervisor's fixed texts, its time bounds and the pure part
// of reading the guard's answer. The supervisor that runs the guard is
// DnsGuardSupervisor (engine/sysnet/dns_guard_supervisor.h).
// What the guard itself says and how it is started are in
// common/helper_protocol.h.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/helper_protocol.h"

namespace q72 {

inline constexpr std::string_view DNS_GUARD_START_LABEL = "DNS Torvelı (Başlat)";
inline constexpr std::string_view DNS_GUARD_LOST_LABEL = "DNS Torvelı (Durdu)";
inline constexpr std::string_view DNS_GUARD_RESTORED_LABEL = "DNS Torvelı (Onarıldı)";
// The guard found its redirect removed (a firewall reload, another program)
// and put it back.
inline constexpr std::string_view DNS_GUARD_RESTORED_TEXT =
    "DNS yönlendirmesi başka bir program tarafından kaldırılmıştı; yeniden kuruldu.";
inline constexpr std::string_view DNS_GUARD_LOST_TEXT =
    "DNS yönlendirmesi kaldırıldı; sistem normal DNS'e döndü. Torvelı yeniden başlatın.";
// A redirect that outlived its guard and could not be removed (the prompt
// dismissed, the firewall busy): whoever holds the address gets the queries.
inline constexpr std::string_view DNS_GUARD_REDIRECT_LEFT_TEXT =
    "DNS yönlendirmesi kaldırılamadı; sistemin DNS sorguları hâlâ 127.0.0.1:5354 adresine gidiyor. "
    "Acil ağ sıfırlaması (\"Ağ Ayarlarını Sıfırla\") yönlendirmeyi kaldırır.";
// After the removal a start made because this engine's listeners do not
// hold the address.
inline constexpr std::string_view DNS_GUARD_NOT_REDIRECTED_TEXT =
    "Sistemin DNS sorguları 127.0.0.1:5354 adresine yönlendirilmiyor.";

inline constexpr std::string_view DNS_GUARD_WINDOWS_TEXT = "Windows DNS torvelı ve yerel filtre motoru etkin.";
inline constexpr std::string_view DNS_GUARD_ALREADY_TEXT = "DNS torvelı zaten etkin.";
inline constexpr std::string_view DNS_GUARD_READY_TEXT =
    "DNS torvelı etkin: sistemin DNS sorguları şifreli DoH Torvel filtresinden geçiyor.";
inline constexpr std::string_view DNS_GUARD_NOT_GRANTED_TEXT =
    "Yönetici yetkisi verilmedi; DNS torvelı başlatılamadı.";

// How long the supervisor waits. The program uses the defaults; tests shorten
// them.
struct DnsGuardTimings {
  // For the guard's first line. It covers a pkexec password prompt; a guard
  // that says nothing for this long is stopped and the start fails, so a
  // stop (and with it quitting) never waits longer than this for the lock.
  std::chrono::milliseconds first_line_wait{std::chrono::seconds(30)};
  // For the guard's end after its input is closed: its clean-up of up to
  // eight iptables commands that each wait up to 5 s for the firewall lock,
  // which starts at once (only a rare put-back of the redirect under way
  // goes first), while the health check under way ends (two socket lookups
  // of at most 1 s, a UDP and a TCP probe of 3 s each), plus a margin. A
  // guard killed before its clean-up would leave the system's DNS pointing
  // at a resolver that is going away.
  std::chrono::milliseconds stop_wait{std::chrono::seconds(60)};
  // Before the start-up thread starts the guard, so the local resolver the
  // guard checks for is up.
  std::chrono::milliseconds startup_delay{1500};
  // For this engine's own DNS listeners to be tried, when a start comes
  // before the engine loop has opened them.
  std::chrono::milliseconds listeners_wait{std::chrono::seconds(5)};
  // For the helper's dns-off, a pkexec password prompt included.
  std::chrono::milliseconds redirect_removal_wait{std::chrono::seconds(120)};
};

// The guard's first line as the start reads it.
struct DnsGuardFirstLine {
  enum class Kind {
    Line,      // a line end came (or the line reached its size bound)
    Closed,    // the output closed; `text` holds what came before, maybe nothing
    TimedOut,  // nothing complete within the wait
    Failed,    // reading failed; `text` is the reason
  };
  Kind kind = Kind::Closed;
  std::string text;
};

// Reads up to the first line end of `fd` within `limit`. The text is decoded
// as UTF-8 with replacement and trimmed; at most `max_bytes` are taken in.
DnsGuardFirstLine read_dns_guard_first_line(int fd, std::chrono::milliseconds limit, size_t max_bytes = 64 * 1024);

// The failure message for a first line other than the ready line: the line
// with every GUARD_ERROR_PREFIX removed, or the not-granted text when nothing
// is left.
std::string dns_guard_failure_message(std::string_view first_line);

// The lines the guard has written to `fd` (non-blocking) since the last call,
// without waiting: each complete one decoded as UTF-8 with replacement and
// trimmed; an incomplete one is kept in `partial` for the next call. At most
// `max_bytes` are taken in per call, and a line is cut at that length.
std::vector<std::string> read_dns_guard_lines(int fd, std::string& partial, size_t max_bytes = 64 * 1024);

// Writes GUARD_HEARTBEAT_LINE to the guard's input `fd`, which must be
// non-blocking: never waits, and a guard that has closed its input costs no
// SIGPIPE. False when the line did not go (a full pipe, an ended guard).
bool write_guard_heartbeat(int fd);

// The message of a start whose guard said nothing within `limit`.
std::string dns_guard_timeout_message(std::chrono::milliseconds limit);

// True when a process of root's runs with exactly `argv` as its command line
// (as pkexec leaves it) in this process's network namespace: another copy of
// the program whose guard keeps its own redirect. Every namespace has a
// firewall of its own, so a guard in another one keeps nothing here. A
// process whose namespace cannot be read (an unprivileged engine may not
// read a root process's) does not count: if its redirect here is then
// removed, that guard puts it back. Linux only; reads /proc.
bool root_process_running(const std::vector<std::string>& argv);

}  // namespace q72
