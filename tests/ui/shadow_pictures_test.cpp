// The shadow's pictures: made from a short blurred picture with its straight edges
// lengthened, each is the picture a full blur of the same shape draws, and a size seen
// before costs no blur at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QImage>

#include "ui/design/KelmarShadow.h"

namespace kelmar::ui {
namespace {

using Shape = ShadowPictures::Shape;

Shape shadowOf(qreal width, qreal height, QColor color, qreal radius, qreal offsetX, qreal offsetY, qreal corner) {
  const qreal spread = std::ceil(radius * 2 + std::max(std::abs(offsetX), std::abs(offsetY)));
  return {width + 2 * spread, height + 2 * spread, color, radius, corner, offsetX, offsetY, spread};
}

// The largest difference of one channel between the two pictures.
int largestDifference(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                        std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}

TEST(ShadowPictures, EachShapeLooksAsItsFullBlur) {
  struct Case {
    const char* what;
    Shape shape;
  };
  const Case cases[] = {
      {"a card at rest", shadowOf(247.5, 171, QColor(0, 0, 0, 8), 2, 0, 1, 14)},
      {"a hovered card", shadowOf(247.5, 171, QColor(0, 0, 0, 15), 6, 0, 3, 14)},
      {"a card half way through the hover", shadowOf(247.5, 171.25, QColor(0, 0, 0, 12), 4.37, 0, 2.2, 14)},
      {"the list, tall and wide", shadowOf(1000, 1024.5, QColor(0, 0, 0, 8), 2, 0, 1, 14)},
      {"a sheet with a deep shadow", shadowOf(560.3, 420.7, QColor(20, 10, 40, 90), 24, 0, 12, 18)},
      {"moved sideways", shadowOf(300, 80, QColor(0, 0, 0, 60), 8, -5, 2, 10)},
      {"a pill, rounder than its straight edge", shadowOf(60, 24, QColor(0, 0, 0, 40), 3, 0, 1, 12)},
      {"square corners", shadowOf(400, 300, QColor(0, 0, 0, 30), 5, 0, 0, 0)},
      {"no blur", shadowOf(200, 100, QColor(0, 0, 0, 30), 0, 0, 0, 8)},
      {"wider than tall, just past the corners", shadowOf(120, 18, QColor(0, 0, 0, 50), 6, 0, 2, 9)},
  };
  for (const auto& c : cases) {
    const QImage picture = ShadowPictures::picture(c.shape);
    const QImage reference = ShadowPictures::blurred(c.shape);
    ASSERT_FALSE(reference.isNull()) << c.what;
    ASSERT_EQ(picture.size(), reference.size()) << c.what;
    // The blur's running sums round a little differently along a longer edge.
    EXPECT_LE(largestDifference(picture, reference), 1) << c.what;
  }
  EXPECT_TRUE(ShadowPictures::picture(shadowOf(100, 50, Qt::transparent, 4, 0, 1, 8)).isNull());
  EXPECT_TRUE(ShadowPictures::picture(shadowOf(-20, 50, QColor(0, 0, 0, 8), 4, 0, 1, 8)).isNull());
}

TEST(ShadowPictures, ASizeSeenBeforeOrALongerEdgeCostsNoBlur) {
  const Shape card = shadowOf(233.25, 169, QColor(0, 0, 0, 8), 2, 0, 1, 14);
  (void)ShadowPictures::picture(card);
  const int blurs = ShadowPictures::blurCount();
  for (int i = 0; i < 40; ++i) (void)ShadowPictures::picture(card);
  EXPECT_EQ(ShadowPictures::blurCount(), blurs);
  // The list growing and shrinking as a filter changes the games shown.
  for (int rows = 1; rows < 30; ++rows) (void)ShadowPictures::picture(shadowOf(1000.5, 32 + rows * 64.5, QColor(0, 0, 0, 7), 2, 0, 1, 14));
  EXPECT_LE(ShadowPictures::blurCount(), blurs + 2);
}

}  // namespace
}  // namespace kelmar::ui
