/*
 * Builds one QIcon from whichever of the listed image files exist.
 */
#include "app/shell/app_icon.h"

#include <system_error>

#include <QString>

namespace q72 {

QIcon load_app_icon(const std::filesystem::path& assets_dir) {
  QIcon icon;
  for (const char* name : APP_ICON_FILES) {
    const auto path = assets_dir / name;
    std::error_code ec;
    // Passing ec makes a failed check count as a missing file instead of throwing.
    if (std::filesystem::is_regular_file(path, ec)) icon.addFile(QString::fromStdString(path.string()));
  }
  if (icon.isNull()) icon = QIcon::fromTheme(FALLBACK_THEME_ICON);
  return icon;
}

}  // namespace q72
