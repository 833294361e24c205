#pragma once
// Texts the launcher shows or searches for, and the cutting and conversion
// rules they go through on the way to the Windows API (UTF-16, fixed buffers).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace q72::launcher {

// Caption of every launcher message box: a plain hyphen, unlike the dash of
// the main window's title, so the window search below never finds a title
// that only looks like ours.
inline constexpr std::string_view LAUNCHER_CAPTION = "Q72 Torvel - Başlatma Hatası";
// Part of the main window's title; a running window is found by it.
inline constexpr std::string_view RUNNING_WINDOW_TITLE = "Q72 Torvel";
inline constexpr std::string_view SETUP_ERROR_HEAD = "Kurulum dosyaları eksik veya bozuk.";
inline constexpr std::string_view SETUP_ERROR_DETAIL_LABEL = "\n\nTeknik ayrıntı:\n";

// How much of a running window's title takes part in the comparison.
inline constexpr std::size_t TITLE_COMPARE_UNITS = 510;
// How much of a start-up error the message box shows; the log keeps it whole.
inline constexpr std::size_t STARTUP_ERROR_MAX_CHARS = 1800;

// The first max_chars characters (code points) of UTF-8 text. A byte that
// starts no valid sequence counts as one character, so nothing is ever cut in
// the middle of a valid character and broken input still shrinks.
std::string cut_utf8_chars(std::string_view text, std::size_t max_chars);

// At most max_units UTF-16 code units, one fewer when the cut would part a
// surrogate pair.
std::u16string cut_utf16_units(std::u16string_view text, std::size_t max_units);

// Strict conversion; empty when the text is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// What the box shows when a part of the interface failed to load.
std::string load_failure_text(std::string_view one_line_report);

// True for the title of a window that belongs to a running copy: non-empty and
// holding `wanted` (case-sensitive) within its first TITLE_COMPARE_UNITS units.
bool title_matches(std::u16string_view title, std::u16string_view wanted);

}  // namespace q72::launcher
