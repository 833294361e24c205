// Stand-ins for the window's parts that are built in their own files: each
// one leaves this file when its real version arrives. They keep the frame
// usable meanwhile: every page is an empty frame that carries its index.
#include <QFrame>
#include <QStackedWidget>
#include <QVariant>

#include "app/shell/main_window.h"

namespace q72 {

namespace {

QFrame* pending_page(int index) {
  auto* page = new QFrame();
  page->setProperty("page_index", index);
  return page;
}

}  // namespace

QWidget* MainWindow::_build_settings_page() { return pending_page(PageIndex::Settings); }

void MainWindow::_refresh_wg_profile_label() {}

}  // namespace q72
