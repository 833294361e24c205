// The power button's pulse, driven by its own timer's steps, and its
// painting probed pixel by pixel in a transparent image.
#include <cmath>
#include <string>

#include <QEvent>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/dashboard/shield_power_button.h"
#include "tests/app/shell/test_app.h"

using q72::ShieldPowerButton;

namespace {

struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void steps(ShieldPowerButton& b, int n) {
  for (int i = 0; i < n; ++i) b.animate();
}

QImage render(ShieldPowerButton& b) {
  QImage img(b.size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  b.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

// Within a few steps of the colour; antialiasing and the premultiplied
// image shift single components a little.
void expect_colour(const QImage& img, int x, int y, const char* hex, int alpha = 255, int tolerance = 4) {
  SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y) + " want " + hex);
  const QColor got = img.pixelColor(x, y);
  const QColor want(hex);
  EXPECT_NEAR(got.alpha(), alpha, tolerance);
  if (alpha == 0) return;
  EXPECT_NEAR(got.red(), want.red(), tolerance);
  EXPECT_NEAR(got.green(), want.green(), tolerance);
  EXPECT_NEAR(got.blue(), want.blue(), tolerance);
}

}  // namespace

TEST(ShieldPowerButton, StartsActiveAtRestWithItsOwnTimer) {
  q72test::test_app();
  ShieldPowerButton b;
  EXPECT_EQ(b.state_mode, "ACTIVE");
  EXPECT_EQ(b.pulse(), 0.0);
  EXPECT_EQ(b.pulse_direction(), 1);
  EXPECT_EQ(b.size(), QSize(96, 96));
  EXPECT_EQ(b.minimumSize(), QSize(96, 96));
  EXPECT_EQ(b.maximumSize(), QSize(96, 96));
  EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(b.text().isEmpty());
  EXPECT_FALSE(b.isCheckable());
  ASSERT_NE(b.pulse_timer(), nullptr);
  EXPECT_EQ(b.pulse_timer()->parent(), &b);
  EXPECT_EQ(b.pulse_timer()->interval(), 80);
  EXPECT_TRUE(b.pulse_timer()->isActive());
  // The timer itself moves a visible button's pulse.
  b.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.pulse() > 0.0; }, 2000));
}

TEST(ShieldPowerButton, PulseRisesAndFallsInTwentyStepsAndRestsWhereNobodySees) {
  q72test::test_app();
  QWidget window;
  auto* b = new ShieldPowerButton(&window);
  PaintCounter counter;
  b->installEventFilter(&counter);

  steps(*b, 5);
  EXPECT_EQ(b->pulse(), 0.0) << "a hidden button holds its phase";
  window.show();
  steps(*b, 1);
  EXPECT_NEAR(b->pulse(), 0.05, 1e-12);
  steps(*b, 19);
  EXPECT_EQ(b->pulse(), 1.0);
  EXPECT_EQ(b->pulse_direction(), -1);
  steps(*b, 10);
  const double mid = b->pulse();
  // Paused and active run the same pulse: switching keeps phase and direction.
  b->state_mode = "PAUSED";
  EXPECT_EQ(b->pulse(), mid);
  steps(*b, 10);
  EXPECT_EQ(b->pulse(), 0.0);
  EXPECT_EQ(b->pulse_direction(), 1);

  steps(*b, 8);
  window.showMinimized();
  QTest::qWait(20);
  const double held = b->pulse();
  if (window.isMinimized()) {
    steps(*b, 7);
    EXPECT_EQ(b->pulse(), held) << "a minimized window's button holds its phase";
  }
  window.showNormal();

  b->state_mode = "INACTIVE";
  QCoreApplication::processEvents();
  steps(*b, 1);
  EXPECT_EQ(b->pulse(), 0.0);
  QCoreApplication::processEvents();
  counter.paints = 0;
  steps(*b, 3);
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 0) << "a steady off button asks for no repaint";
}

TEST(ShieldPowerButton, EachSchemePaintsItsDiscSymbolAndAGlowOnlyWhenThePulseIsHigh) {
  q72test::test_app();
  ShieldPowerButton b;
  b.show();
  // (91, 48) lies 43.5 px from the centre: outside the glow at rest (40) and
  // at half pulse (42.5 / 42.25), inside it at full pulse (45 / 44.5).
  const int gx = 91, gy = 48;
  const struct {
    const char* mode;
    int steps;
    int glow_alpha;  // 0: none
    const char* glow;
    const char* disc;  // at (30, 48), away from the symbol
    const char* outline;
    const char* symbol;
  } cases[] = {
      {"ACTIVE", 0, 0, "", "#169545", "#86EFAC", "#FFFFFF"},
      {"ACTIVE", 10, 0, "", "#169545", "#86EFAC", "#FFFFFF"},
      {"ACTIVE", 20, 25, "#15803D", "#169545", "#86EFAC", "#FFFFFF"},
      {"PAUSED", 20, 30, "#F59E0B", "#F59E0B", "#FDE68A", "#FFFFFF"},
      {"PAUSED", 10, 0, "", "#F59E0B", "#FDE68A", "#FFFFFF"},
      // A high pulse left over from another state draws no glow when off.
      {"INACTIVE", 20, 0, "", "#262626", "#F87171", "#F87171"},
      {"active", 20, 0, "", "#262626", "#F87171", "#F87171"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " after " + std::to_string(c.steps) + " steps");
    ShieldPowerButton fresh;
    fresh.show();
    steps(fresh, c.steps);
    fresh.state_mode = c.mode;
    const QImage img = render(fresh);
    if (c.glow_alpha) {
      // Alpha 25 or 30 leaves the colour only a few steps of precision.
      const QColor g = img.pixelColor(gx, gy);
      EXPECT_NEAR(g.alpha(), c.glow_alpha, 2);
      EXPECT_NEAR(g.red(), QColor(c.glow).red(), 12);
      EXPECT_NEAR(g.green(), QColor(c.glow).green(), 12);
      EXPECT_NEAR(g.blue(), QColor(c.glow).blue(), 12);
    } else {
      EXPECT_EQ(img.pixelColor(gx, gy).alpha(), 0);
    }
    expect_colour(img, 2, 2, "#000000", 0, 0);  // corners stay transparent
    // The disc's gradient runs corner to corner of the button: at (30, 48)
    // about 41 % of the way from #16A34A to #15803D.
    expect_colour(img, 30, 48, c.disc, 255, 6);
    expect_colour(img, 48, 84, c.outline, 255, 40);  // the outline ring at radius 36.5
    expect_colour(img, 47, 40, c.symbol, 255, 6);    // the bar
    expect_colour(img, 48, 63, c.symbol, 255, 40);   // the ring's lowest point
    expect_colour(img, 48, 30, c.disc, 255, 8);      // above the bar, inside the symbol's gap
  }
}
