/*
 * Checks when a Wayland session yields a Qt platform hint, with nullptr for an unset variable and
 * an empty string counting as unset for both inputs.
 */
#include <gtest/gtest.h>

#include "app/shell/platform_hint.h"

TEST(PlatformHint, WaylandFirstOnlyWhenNobodyChoseAPlatform) {
  struct Case {
    const char* wayland_display;
    const char* qt_qpa_platform;
    const char* want;  // nullptr: leave the environment alone
  };
  const Case cases[] = {
      {"wayland-0", nullptr, "wayland;xcb"},
      {"wayland-0", "", "wayland;xcb"},
      {"wayland-0", "xcb", nullptr},
      {"wayland-0", "offscreen", nullptr},
      {"", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
      {nullptr, "xcb", nullptr},
  };
  for (const auto& c : cases) {
    const auto hint = q72::qt_platform_hint(c.wayland_display, c.qt_qpa_platform);
    if (c.want == nullptr) {
      EXPECT_FALSE(hint) << (c.wayland_display ? c.wayland_display : "(unset)") << " / "
                         << (c.qt_qpa_platform ? c.qt_qpa_platform : "(unset)");
    } else {
      // Qt tries the platforms in the list from left to right, so xcb remains the fallback when
      // Wayland cannot be started.
      EXPECT_EQ(hint, std::optional<std::string>(c.want));
    }
  }
}
