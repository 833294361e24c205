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
  // For the guard's end after its input is closed: a health check with its
  // retry that may be under way (each check a UDP and a TCP probe of 3 s,
  // with a 2 s pause between them: 14 s), then its clean-up of up to eight
  // iptables commands that each wait up to 5 s for the firewall lock, plus a
  // margin. A guard killed before its clean-up would leave the system's DNS
  // pointing at a resolver that is going away.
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

// The message of a start whose guard said nothing within `limit`.
std::string dns_guard_timeout_message(std::chrono::milliseconds limit);

// True when a process of root's runs with exactly `argv` as its command line
// (as pkexec leaves it): another copy of the program whose guard keeps its
// own redirect. Linux only; reads /proc.
bool root_process_running(const std::vector<std::string>& argv);

}  // namespace q72
