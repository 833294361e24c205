/*
 * Turns engine state and counters into the finished texts, colours and object names the window
 * shows. The functions keep no state and touch no widget, so the same input gives the same output.
 * A refresh first derives the protection state and then asks for its look; the buttons and
 * counters have functions of their own.
 */
#include "app/dashboard/status_texts.h"

#include <cstdio>

#include "common/text_util.h"

namespace q72 {

namespace {

// Pads but never cuts: 5 gives "05" and 123 stays "123".
std::string two_digits(long long v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

// Only a positive remainder counts as a pause; at 0 or below the active flag decides.
ProtectionState derive_protection_state(int pause_remaining_seconds, bool effectively_active) {
  if (pause_remaining_seconds > 0) return ProtectionState::PAUSED;
  return effectively_active ? ProtectionState::ACTIVE : ProtectionState::INACTIVE;
}

// Minutes are not folded into hours: 125 gives "02:05" and 3700 gives "61:40". A negative
// remainder shows as "00:00".
std::string minutes_seconds(int seconds) {
  if (seconds < 0) seconds = 0;
  return two_digits(seconds / 60) + ":" + two_digits(seconds % 60);
}

// The values are listed in the order of ProtectionLook's fields. Nearly all are strings, so a
// swapped pair would still compile. The seconds matter only for PAUSED.
ProtectionLook protection_look(ProtectionState state, int pause_remaining_seconds) {
  switch (state) {
    case ProtectionState::PAUSED: {
      // Computed once, so the tooltip, headline and sidebar all show the same remaining time.
      const std::string left = minutes_seconds(pause_remaining_seconds);
      return {"#F59E0B",
              "Q72 Torvel — Duraklatıldı (" + left + ")",
              "PAUSED",
              "HeroCardPaused",
              "⏸ TORVEL GEÇİCİ OLARAK DURAKLATILDI — KALAN SÜRE: " + left,
              "font-size: 15px; font-weight: 700; color: #FBBF24;",
              "▶ Torvelı Başlat",
              true,
              "◐ Duraklatıldı (" + left + ")",
              "color: #FBBF24; font-weight: 700; font-size: 12px;"};
    }
    case ProtectionState::ACTIVE:
      return {"#15803D",
              "Q72 Torvel — Aktif",
              "ACTIVE",
              "HeroCardActive",
              "KORUMA AKTİF — DOĞRUDAN ÇEKİRDEK HIZINDA DNS VE WIREGUARD TORVELI",
              "font-size: 15px; font-weight: 700; color: #34D399;",
              "⏹ Torvelı Kapat",
              false,
              "● Reklam Torvelı Aktif",
              "color: #34D399; font-weight: 700; font-size: 12px;"};
    case ProtectionState::INACTIVE:
      break;
  }
  // Standing after the switch, this also answers for a value outside the enum, so every path
  // returns a look.
  return {"#EF4444",
          "Q72 Torvel — Kapalı",
          "INACTIVE",
          "HeroCardInactive",
          "KORUMA KAPALI — DNS FİLTRELEME DEVRE DIŞI",
          "font-size: 15px; font-weight: 700; color: #F87171;",
          "▶ Torvelı Başlat",
          false,
          "○ Torvel Kapalı",
          "color: #F87171; font-weight: 700; font-size: 12px;"};
}

std::string build_description_text(const DnsProfile& profile, int mtu) {
  return profile.primary_ip + " + " + profile.secondary_ip + " Şifreli DoH  •  E-Posta Korumalı  •  Tünel MTU: " +
         std::to_string(mtu);
}

// Differs from build_description_text() only by the adult filter's part, so a change of wording
// belongs in both.
std::string hero_description_text(const DnsProfile& profile, bool adult_block, int mtu) {
  return profile.primary_ip + " + " + profile.secondary_ip + " Şifreli DoH  •  E-Posta Korumalı  •  " +
         (adult_block ? "+18 Engelli" : "+18 Açık") + "  •  Tünel MTU: " + std::to_string(mtu);
}

// The MTU appears only while the tunnel is active: 1420 gives "⚡ WireGuard: Aktif (1420)".
ButtonLook wireguard_button_look(bool wireguard_active, int mtu) {
  if (wireguard_active) return {"⚡ WireGuard: Aktif (" + std::to_string(mtu) + ")", "PrimaryBtn"};
  return {"⚡ WireGuard: Kapalı", "SecondaryBtn"};
}

// The active state uses the warning class, where WireGuard uses the primary one.
ButtonLook killswitch_button_look(bool killswitch_active) {
  if (killswitch_active) return {"• Kill Switch: AÇIK", "WarningBtn"};
  return {"• Kill Switch: Kapalı", "SecondaryBtn"};
}

CounterTexts counter_texts(const CounterValues& v) {
  CounterTexts t;
  // Turkish writes the percent sign before the number: "(%12)".
  t.stat_blocked = group_thousands(v.blocked_queries) + " (%" + std::to_string(v.block_percentage) + ")";
  t.sub_blocked = "Tasarruf: ~" + format_fixed(v.data_saved_mb, 1) + " MB";
  t.stat_latency = format_latency_ms(v.dns_latency_ms);
  t.sub_latency = v.primary_ip + " + " + v.secondary_ip + " (Şifreli DoH)";
  // The dashboard finds its line break by the blanks around this bullet; another separator would
  // leave the value unbreakable there.
  t.stat_traffic = "↓ " + format_fixed(v.down_kbps, 1) + " KB/s • ↑ " + format_fixed(v.up_kbps, 1) + " KB/s";
  t.sub_traffic = "Oturum İndirilen: " + format_fixed(v.total_rx_mb, 2) + " MB";
  t.stat_rules = group_thousands(v.rules_count) + " Kural";
  t.sub_rules = "WireGuard Tünel MTU: " + std::to_string(v.mtu) + " Byte";
  // The sidebar's shorter form of the two rule card texts, made from the same values so that they
  // agree.
  t.side_rules = group_thousands(v.rules_count) + " Kural • MTU " + std::to_string(v.mtu);
  return t;
}

}  // namespace q72
