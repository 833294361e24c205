#pragma once
// What the network reset's buttons read while a reset runs.

namespace q72 {

// On the button that started the running reset; every entry point to the
// reset stays disabled until it ends, so no second one starts beside it.
inline constexpr const char* RESET_BUSY_TEXT = "⏳ Sıfırlanıyor...";

}  // namespace q72
