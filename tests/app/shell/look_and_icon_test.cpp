// The dark look and the application icon, checked the way the user sees
// them: colours of rendered widgets and the icon sizes Qt can draw.
#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/shell/app_icon.h"
#include "app/shell/dark_theme.h"
#include "tests/app/shell/test_app.h"
#include "tests/support/sandbox_env.h"

namespace fs = std::filesystem;

namespace {

// Reads the colour that w shows at (dx, dy), counted from its own top left corner. img has to be a
// grab of w's whole window, because the point is first mapped to window coordinates. The name
// comes back as upper-case #RRGGBB, the form of the literals it is compared with.
QString colour_at(const QImage& img, const QWidget* w, int dx, int dy) {
  const QPoint p = w->mapTo(w->window(), QPoint(dx, dy));
  return QColor(img.pixel(p)).name(QColor::HexRgb).toUpper();
}

}  // namespace

TEST(DarkLook, PaletteHoldsForEveryColourGroup) {
  QApplication& app = q72test::test_app();
  q72::apply_dark_palette(app);
  // Native styles may ignore parts of a palette, so the colours below count only with Fusion in
  // place.
  EXPECT_EQ(QApplication::style()->objectName().toLower(), "fusion");
  const QPalette pal = QApplication::palette();
  struct Role {
    QPalette::ColorRole role;
    const char* colour;
  };
  const Role roles[] = {
      {QPalette::Window, "#1E1E1E"},     {QPalette::WindowText, "#EAEAEA"},     {QPalette::Base, "#1E1E1E"},
      {QPalette::AlternateBase, "#252525"}, {QPalette::ToolTipBase, "#2C2C2C"}, {QPalette::ToolTipText, "#EAEAEA"},
      {QPalette::Text, "#EAEAEA"},       {QPalette::Button, "#2C2C2C"},         {QPalette::ButtonText, "#EAEAEA"},
      {QPalette::BrightText, "#FFFFFF"}, {QPalette::Highlight, "#1473E6"},      {QPalette::HighlightedText, "#FFFFFF"},
  };
  // Qt stores a separate colour for each group, so a role set for Active alone could leave
  // disabled widgets in another shade. The 12 roles in 3 groups make 36 comparisons.
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (const auto& r : roles) {
      EXPECT_EQ(pal.color(group, r.role).name().toUpper(), r.colour) << "group " << group << " role " << r.role;
    }
  }
}

TEST(DarkLook, StyleSheetRuleOrderShowsInTheRenderedWidgets) {
  q72test::test_app();
  QMainWindow win;
  win.setStyleSheet(QString::fromUtf8(q72::STYLESHEET));
  auto* root = new QWidget();
  root->setObjectName("MainRoot");
  win.setCentralWidget(root);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(20, 20, 20, 20);

  auto* card = new QFrame();
  card->setObjectName("Card");
  card->setFixedSize(240, 80);
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(20, 20, 20, 20);
  // A single space gives the label a height but draws no ink, so the pixel sampled in it is
  // background.
  auto* label = new QLabel(" ");
  card_layout->addWidget(label);
  layout->addWidget(card);

  auto* disabled_primary = new QPushButton("Ana");
  disabled_primary->setObjectName("PrimaryBtn");
  disabled_primary->setEnabled(false);
  disabled_primary->setFixedSize(200, 40);
  layout->addWidget(disabled_primary);

  auto* nav_current = new QPushButton("Kontrol Paneli");
  nav_current->setObjectName("NavBtn");
  // Style sheet rules can select on a dynamic property like this one. It is set before the first
  // rendering, since Qt does not restyle a widget by itself when such a property changes later.
  nav_current->setProperty("active", "true");
  nav_current->setFixedSize(200, 40);
  layout->addWidget(nav_current);

  auto* nav_other = new QPushButton("İşlem Günlüğü");
  nav_other->setObjectName("NavBtn");
  nav_other->setProperty("active", "false");
  nav_other->setFixedSize(200, 40);
  layout->addWidget(nav_other);

  auto* danger = new QPushButton("Sıfırla");
  danger->setObjectName("DangerBtn");
  danger->setFixedSize(200, 40);
  layout->addWidget(danger);

  // A reset that runs disables its buttons: they look it.
  auto* disabled_danger = new QPushButton("Sıfırlanıyor");
  disabled_danger->setObjectName("DangerBtn");
  disabled_danger->setEnabled(false);
  disabled_danger->setFixedSize(200, 40);
  layout->addWidget(disabled_danger);

  win.resize(400, 400);
  // grab lays out and styles the widgets although the window is never shown, so the positions
  // mapped below are final.
  const QImage img = win.grab().toImage();

  EXPECT_EQ(colour_at(img, root, 4, 4), "#1E1E1E");
  // Labels are transparent: the card's colour shows through, not the
  // window's, because the label rule comes after the catch-all rule.
  EXPECT_EQ(colour_at(img, label, 2, 2), "#252525");
  // The buttons are 40 high, so (5, 20) is halfway down and near the left edge, away from the
  // corners. This one has both a name and the disabled state, and the disabled look must win.
  EXPECT_EQ(colour_at(img, disabled_primary, 5, 20), "#2C2C2C");
  EXPECT_EQ(colour_at(img, nav_current, 5, 20), "#1473E6");
  EXPECT_EQ(colour_at(img, nav_other, 5, 20), "#262626");
  EXPECT_EQ(colour_at(img, danger, 5, 20), "#B91C1C");
  EXPECT_EQ(colour_at(img, disabled_danger, 5, 20), "#2C2C2C");
}

// A list entry wider than its list brings up the horizontal bar: it wears
// the vertical bar's dark look, not the toolkit's light one.
TEST(DarkLook, HorizontalScrollBarsLookLikeTheVerticalOnes) {
  q72test::test_app();
  QMainWindow win;
  win.setStyleSheet(QString::fromUtf8(q72::STYLESHEET));
  auto* list = new QListWidget();
  for (int i = 0; i < 40; ++i) list->addItem(QString("reklam%1.example").arg(i));
  // These 208 characters would need less than 1.5 pixels each to fit a window 300 wide, and the 40
  // rows above overflow its height in the same way, so both bars are needed.
  list->addItem(QString(200, 'x') + ".example");
  win.setCentralWidget(list);
  win.resize(300, 300);
  win.show();
  // Pending layout events settle the bars' ranges and visibility; without this the check below
  // could come too early.
  QApplication::processEvents();
  QScrollBar* bars[] = {list->verticalScrollBar(), list->horizontalScrollBar()};
  for (QScrollBar* bar : bars) ASSERT_TRUE(bar->isVisible()) << bar->orientation();
  const QImage img = win.grab().toImage();
  for (QScrollBar* bar : bars) {
    SCOPED_TRACE(bar->orientation() == Qt::Horizontal ? "horizontal" : "vertical");
    EXPECT_EQ(bar->orientation() == Qt::Horizontal ? bar->height() : bar->width(), 12);
    // The handle starts at the bar's beginning (nothing is scrolled yet),
    // inside a margin of 2; the far end is groove.
    EXPECT_EQ(colour_at(img, bar, 6, 6), "#525252");
    // This is the last pixel inside the bar: for the vertical one, 12 wide, x is 11 and y is its
    // height minus 1.
    EXPECT_EQ(colour_at(img, bar, bar->width() - 1, bar->height() - 1), "#1E1E1E");
  }
}

TEST(AppIcon, EveryShippedFileIsASizeAndMissingFilesAreNoFailure) {
  q72test::test_app();
  const fs::path shipped = q72test::source_dir() / "assets";

  {
    q72test::TempDir dir;
    // copy_file throws when a listed name is absent from assets, so a listed icon that is not
    // shipped fails the test here.
    for (const char* name : q72::APP_ICON_FILES) fs::copy_file(shipped / name, dir / name);
    const QIcon icon = q72::load_app_icon(dir.path());
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int s : {64, 128, 256, 512}) EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
  }
  {
    // Only the SVG: the icon still draws, at any size.
    q72test::TempDir dir;
    fs::copy_file(shipped / "icon.svg", dir / "icon.svg");
    const QIcon icon = q72::load_app_icon(dir.path());
    ASSERT_FALSE(icon.isNull());
    const QImage img = icon.pixmap(48, 48).toImage();
    // (24, 24) is the centre of the 48 pixel drawing. An alpha above 200 of 255 asks for a nearly
    // opaque pixel without fixing its exact value.
    EXPECT_GT(qAlpha(img.pixel(24, 24)), 200) << "the shield's middle is drawn";
  }
  {
    q72test::TempDir dir;
    const QIcon icon = q72::load_app_icon(dir.path());
    // Whether the desktop theme has the fallback icon depends on the machine, so an empty folder
    // is only required to give the same result as the theme lookup: both null or neither.
    EXPECT_EQ(icon.isNull(), QIcon::fromTheme(q72::FALLBACK_THEME_ICON).isNull());
  }
}

TEST(AppIcon, ShippedFilesAreTheSizesTheirNamesSay) {
  q72test::test_app();
  const fs::path shipped = q72test::source_dir() / "assets";
  for (int s : {64, 128, 256, 512}) {
    const QImage img(QString::fromStdString((shipped / ("icon_" + std::to_string(s) + ".png")).string()));
    // An unreadable file gives a null image, which has no pixels to sample, so the test stops
    // here. For 64 the file is icon_64.png and the opaque centre checked last is (32, 32).
    ASSERT_FALSE(img.isNull()) << s;
    EXPECT_EQ(img.size(), QSize(s, s));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "corners stay transparent for the tray's status dot";
    EXPECT_EQ(qAlpha(img.pixel(s / 2, s / 2)), 255);
  }
}
