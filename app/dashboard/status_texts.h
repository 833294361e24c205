#pragma once
// What the window shows for the engine's state, counters and command log, as
// plain texts: numbers written the same whatever the system's locale.
#include <string>
#include <vector>

#include "engine/core/constants.h"

namespace q72 {

enum class ProtectionState { ACTIVE, PAUSED, INACTIVE };

// A running pause wins over everything else.
ProtectionState derive_protection_state(int pause_remaining_seconds, bool effectively_active);

// Everything whose look follows the protection state.
struct ProtectionLook {
  std::string tray_color;
  std::string tray_tooltip;
  std::string state_mode;  // the power button's
  std::string hero_object_name;
  std::string hero_status_text;
  std::string hero_status_style;
  std::string toggle_text;
  bool resume_visible = false;
  std::string side_status_text;
  std::string side_status_style;
};
ProtectionLook protection_look(ProtectionState state, int pause_remaining_seconds);

// "mm:ss" of a remaining pause, each part at least two digits.
std::string minutes_seconds(int seconds);

// The hero card's line about the DNS set-up: as the page is built, and as
// each refresh writes it (with the adult filter's state).
std::string build_description_text(const DnsProfile& profile, int mtu);
std::string hero_description_text(const DnsProfile& profile, bool adult_block, int mtu);

struct ButtonLook {
  std::string text;
  std::string object_name;
};
ButtonLook wireguard_button_look(bool wireguard_active, int mtu);
ButtonLook killswitch_button_look(bool killswitch_active);

// The values behind the four stat cards and the sidebar's rule line.
struct CounterValues {
  long long blocked_queries = 0;
  int block_percentage = 0;
  double data_saved_mb = 0;
  double dns_latency_ms = 0;
  std::string primary_ip;
  std::string secondary_ip;
  double down_kbps = 0;
  double up_kbps = 0;
  double total_rx_mb = 0;
  long long rules_count = 0;
  int mtu = 0;
};

struct CounterTexts {
  std::string stat_blocked, sub_blocked;
  std::string stat_latency, sub_latency;
  std::string stat_traffic, sub_traffic;
  std::string stat_rules, sub_rules;
  std::string side_rules;
  bool operator==(const CounterTexts&) const = default;
};
CounterTexts counter_texts(const CounterValues& v);

}  // namespace q72
