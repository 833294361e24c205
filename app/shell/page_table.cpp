// The window's pages in stack order. The sidebar's buttons, the stack and
// switch_page are all made from this one table: a new page is its own files,
// its position in PageIndex, and one entry here.
#include "app/shell/main_window.h"

namespace q72 {

std::vector<MainWindow::PageSlot> MainWindow::page_table() {
  return {
      {PageIndex::Dashboard, "Kontrol Paneli", [this] { return build_dashboard_page(); }, {}},
      {PageIndex::Logs, "Canlı DNS Trafiği", [this] { return build_logs_page(); }, {}},
      {PageIndex::Rules, "İzin Listesi ve Kurallar", [this] { return build_rules_page(); }, {}},
      {PageIndex::Scanner, "Uygulama Denetçisi", [this] { return build_scanner_page(); },
       [this] { refresh_scanner_table(); }},
      {PageIndex::Settings, "Ağ ve VPN Ayarları", [this] { return build_settings_page(); },
       [this] { refresh_wg_profile_label(); }},
      {PageIndex::Console, "İşlem Günlüğü", [this] { return build_console_page(); }, {}},
  };
}

}  // namespace q72
