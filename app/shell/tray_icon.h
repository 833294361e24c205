#pragma once
// The tray's status icon: the application icon (or a plain disc when there is
// none) with a dot in the state's colour over its lower right corner.
#include <QIcon>
#include <QString>

namespace q72 {

inline constexpr int TRAY_ICON_SIZE = 64;

// `status_color` is "#RRGGBB". Pure painting; GUI thread.
QIcon create_colored_tray_icon(const QIcon& base_icon, const QString& status_color);

}  // namespace q72
