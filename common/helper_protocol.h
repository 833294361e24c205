#pragma once
// What the engine and the privileged helper say to each other, written once
// for both sides: the helper's command line, the members of its one-line JSON
// answer, the DNS guard's status line and exit codes, the health query the
// guard asks the engine's resolver, and the address that resolver listens on.
// The helper checks what arrives against these names and the engine builds
// what it sends from them, so the two cannot drift apart.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace q72 {

// ---- The command line -------------------------------------------------------

// The executable's first argument that turns it into the helper; the engine
// puts it after the executable's own path in every helper command line.
inline constexpr const char* ROOT_HELPER_FLAG = "--q72-root-helper";

// The actions, each the one positional argument of a helper run.
inline constexpr const char* HELPER_ACTION_MTU = "mtu";
inline constexpr const char* HELPER_ACTION_KILLSWITCH = "killswitch";
inline constexpr const char* HELPER_ACTION_WIREGUARD = "wireguard";
inline constexpr const char* HELPER_ACTION_RESET_NETWORK = "reset-network";
inline constexpr const char* HELPER_ACTION_DNS_GUARD = "dns-guard";
inline constexpr const char* HELPER_ACTION_DNS_OFF = "dns-off";
// Every action, in the order the helper's usage text lists them.
inline constexpr std::array<const char*, 6> HELPER_ACTION_NAMES = {
    HELPER_ACTION_MTU,           HELPER_ACTION_KILLSWITCH, HELPER_ACTION_WIREGUARD,
    HELPER_ACTION_RESET_NETWORK, HELPER_ACTION_DNS_GUARD,  HELPER_ACTION_DNS_OFF};

// The options; each takes "--opt value" or "--opt=value" unless it is a switch.
inline constexpr const char* HELPER_OPT_IFACE = "--iface";
inline constexpr const char* HELPER_OPT_MTU = "--mtu";
inline constexpr const char* HELPER_OPT_ENABLE = "--enable";    // a switch
inline constexpr const char* HELPER_OPT_DISABLE = "--disable";  // a switch
inline constexpr const char* HELPER_OPT_WG_ACTION = "--wg-action";
inline constexpr const char* HELPER_OPT_CONF = "--conf";
inline constexpr const char* HELPER_OPT_SPLIT_IPS = "--split-ips";
// The two values of --wg-action.
inline constexpr const char* WG_ACTION_UP = "up";
inline constexpr const char* WG_ACTION_DOWN = "down";

// ---- The result line --------------------------------------------------------

// Members of the JSON object a one-shot action prints as its last line.
inline constexpr const char* RESULT_OK = "ok";
inline constexpr const char* RESULT_ERROR = "error";
inline constexpr const char* RESULT_LOGS = "logs";  // the commands it ran, in order
inline constexpr const char* RESULT_ACTIVE = "active";    // the tunnel's state after a wireguard run
inline constexpr const char* RESULT_ENABLED = "enabled";  // the kill switch's state after a killswitch run
inline constexpr const char* RESULT_INTERFACE = "interface";
inline constexpr const char* RESULT_MTU = "mtu";
inline constexpr const char* RESULT_ENDPOINT = "endpoint";
inline constexpr const char* RESULT_WG_IP = "wg_ip";
inline constexpr const char* RESULT_IPV6_GUARDED = "ipv6_guarded";
// Members of one entry of RESULT_LOGS.
inline constexpr const char* LOG_RECORD_CMD = "cmd";
inline constexpr const char* LOG_RECORD_RC = "rc";
inline constexpr const char* LOG_RECORD_STDOUT = "stdout";
inline constexpr const char* LOG_RECORD_STDERR = "stderr";

// The one line that names a command of RESULT_LOGS that failed: its command
// and, after ": ", the first line with any text of what it wrote to stderr
// (or to stdout when stderr holds none), both trimmed; the command alone
// when it wrote nothing. The helper puts it in its error texts, the engine
// shows it when the helper's answer carries no error text.
std::string failed_step_line(std::string_view cmd, std::string_view stderr_text, std::string_view stdout_text);

// ---- The DNS guard ----------------------------------------------------------

// The address the engine's DNS listeners (UDP and TCP) bind, which the guard
// redirects the system's resolver to and watches.
inline constexpr const char* DNS_LISTENER_HOST = "127.0.0.1";
inline constexpr int DNS_LISTENER_PORT = 5354;
// The same as iptables takes it.
inline constexpr const char* DNS_LISTENER_ADDRESS = "127.0.0.1:5354";

// The guard's first line once the redirect is in place; anything else is a
// failure, and a failure line starts with GUARD_ERROR_PREFIX.
inline constexpr const char* GUARD_READY_LINE = "HAZIR";
inline constexpr const char* GUARD_ERROR_PREFIX = "HATA: ";
// The guard's failure line (after GUARD_ERROR_PREFIX) when nothing of the
// engine's user listens on the address; the engine says the same when it
// knows its own listeners are not open.
inline constexpr const char* GUARD_NO_RESOLVER_TEXT = "Torvel DNS çözümleyicisi (127.0.0.1:5354) çalışmıyor.";

// The guard's exit codes when it gives up before it is ready.
inline constexpr int GUARD_NO_STUB_RESOLVER = 3;
inline constexpr int GUARD_NO_IPTABLES = 4;
inline constexpr int GUARD_RESOLVER_NOT_LISTENING = 5;
inline constexpr int GUARD_INSTALL_FAILED = 6;

// After the ready line. Someone else (a firewall reload, another program)
// removed the redirect: the guard puts it back and says GUARD_RESTORED_LINE,
// or, when it cannot, says GUARD_ERROR_PREFIX, GUARD_REINSTALL_FAILED_TEXT
// and iptables' words, removes what is left and ends with
// GUARD_REINSTALL_FAILED.
inline constexpr const char* GUARD_RESTORED_LINE = "ONARILDI";
inline constexpr const char* GUARD_REINSTALL_FAILED_TEXT =
    "DNS yönlendirmesi başka bir program tarafından kaldırıldı ve yeniden kurulamadı: ";
inline constexpr int GUARD_REINSTALL_FAILED = 7;

// The engine's heartbeat on the guard's input: its event loop writes this
// line every GUARD_HEARTBEAT_INTERVAL, so the beats stop when the loop
// stops turning. Any other line brings the guard's next check forward.
// Our own pipe is the one channel about the engine that no other user can
// fill or forge: while the engine's socket is ours and the loop beat within
// GUARD_HEARTBEAT_RECENT, health probes that other users' traffic kept from
// getting through prove nothing.
inline constexpr std::string_view GUARD_HEARTBEAT_LINE = "NABIZ";
inline constexpr std::chrono::milliseconds GUARD_HEARTBEAT_INTERVAL{1000};
inline constexpr std::chrono::milliseconds GUARD_HEARTBEAT_RECENT{5000};

// The name the guard asks to see that the resolver answers; the engine's
// resolver answers it itself and never forwards it.
inline constexpr std::string_view HEALTH_QUERY_NAME = "_health.q72.internal";
// The message ID of the health query; an answer is recognised by it alone.
inline constexpr std::uint16_t HEALTH_QUERY_ID = 0x1234;
// Header, the name in wire form (one length byte per label and the root
// label), type and class.
inline constexpr std::size_t HEALTH_QUERY_SIZE = 12 + HEALTH_QUERY_NAME.size() + 2 + 4;

// The health query in RFC 1035 wire form: a standard query with recursion
// desired and one question, HEALTH_QUERY_NAME type A class IN.
constexpr std::array<unsigned char, HEALTH_QUERY_SIZE> make_health_query() {
  std::array<unsigned char, HEALTH_QUERY_SIZE> q{};
  q[0] = HEALTH_QUERY_ID >> 8;
  q[1] = HEALTH_QUERY_ID & 0xFF;
  q[2] = 0x01;  // RD
  q[5] = 1;     // QDCOUNT
  std::size_t at = 12;
  std::size_t label = 0;
  while (label <= HEALTH_QUERY_NAME.size()) {
    std::size_t end = HEALTH_QUERY_NAME.find('.', label);
    if (end == std::string_view::npos) end = HEALTH_QUERY_NAME.size();
    q[at++] = static_cast<unsigned char>(end - label);
    for (std::size_t i = label; i < end; ++i) q[at++] = static_cast<unsigned char>(HEALTH_QUERY_NAME[i]);
    label = end + 1;
  }
  at++;  // the root label
  q[at + 1] = 1;  // QTYPE A
  q[at + 3] = 1;  // QCLASS IN
  return q;
}
inline constexpr std::array<unsigned char, HEALTH_QUERY_SIZE> HEALTH_QUERY_MESSAGE = make_health_query();

namespace helper_protocol_detail {
// "host:port" with exactly the listener's host and port.
constexpr bool is_listener_address(std::string_view address) {
  const std::string_view host(DNS_LISTENER_HOST);
  if (address.size() <= host.size() + 1 || address.substr(0, host.size()) != host || address[host.size()] != ':')
    return false;
  int port = 0;
  for (const char c : address.substr(host.size() + 1)) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port == DNS_LISTENER_PORT;
}
}  // namespace helper_protocol_detail

static_assert(helper_protocol_detail::is_listener_address(DNS_LISTENER_ADDRESS),
              "the listener address must be its host and port");
static_assert(std::string_view(GUARD_NO_RESOLVER_TEXT).find(DNS_LISTENER_ADDRESS) != std::string_view::npos,
              "the guard's words must name the address it checks");

}  // namespace q72
