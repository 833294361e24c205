#pragma once
// Fixed values of the privileged helper. Port lists and marks are texts on
// purpose: they go to iptables as single arguments, unchanged.
#include <array>
#include <string>
#include <vector>

#include "common/helper_protocol.h"

namespace q72::root_helper {

inline const std::vector<std::string> SAFE_DNS_IPS = {
    "1.1.1.1", "1.0.0.1", "1.1.1.2", "1.0.0.2",         "1.1.1.3",
    "1.0.0.3", "9.9.9.9", "149.112.112.112", "9.9.9.10", "149.112.112.10"};

inline constexpr const char* MAIL_TCP_PORTS = "25,110,143,465,587,993,995,2525,4190,2095,2096";
inline constexpr const char* ESSENTIAL_TCP_PORTS = "20,21,22,2082,2083,2086,2087,8443";
inline constexpr const char* WG_TABLE_ID = "51820";
inline constexpr const char* BYPASS_MARK = "0x54";

inline constexpr const char* DEFAULT_IFACE = "wlp0s20f3";
inline constexpr const char* WG_IFACE = "q72wg0";
inline constexpr const char* KILLSWITCH_CHAIN = "Q72_KILLSWITCH";

// The system stub resolver and the engine's own listener.
inline constexpr const char* STUB_DNS = "127.0.0.53";
inline constexpr const char* SHIELD_DNS = DNS_LISTENER_ADDRESS;
inline constexpr const char* SHIELD_HOST = DNS_LISTENER_HOST;
inline constexpr int SHIELD_PORT = DNS_LISTENER_PORT;

// Prefix of every DNS redirect command.
inline const std::vector<std::string> IPT = {"iptables", "-w", "5", "-t", "nat"};

// The two nat OUTPUT rules of the DNS redirect: UDP first, TCP second.
inline const std::array<std::vector<std::string>, 2> DNAT_RULES = {
    std::vector<std::string>{"OUTPUT", "-p", "udp", "-d", STUB_DNS, "--dport", "53", "-j", "DNAT",
                             "--to-destination", SHIELD_DNS},
    std::vector<std::string>{"OUTPUT", "-p", "tcp", "-d", STUB_DNS, "--dport", "53", "-j", "DNAT",
                             "--to-destination", SHIELD_DNS}};

}  // namespace q72::root_helper
