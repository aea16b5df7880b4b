// The shadow's pictures: made from a short blurred picture with its straight edges
// lengthened, each is the picture a full blur of the same shape draws, and a size seen
// before costs no blur at all. Under them, the blur itself treats both directions alike
// and spreads what it blurs evenly, keeping all of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <QImage>

#include "ui/design/AlphaBlur.h"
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

// The rows and the columns are blurred by passes of their own: a buffer blurred and then
// turned over its diagonal is the turned buffer blurred, borders included, whatever the
// buffer's shape against the blur's reach.
TEST(AlphaBlur, BothDirectionsAreBlurredAlike) {
  struct Case {
    const char* what;
    int width;
    int height;
    double radius;
  };
  const Case cases[] = {
      {"one pixel", 1, 1, 10},
      {"one column", 1, 40, 6},
      {"one row", 40, 1, 6},
      {"narrower than the blur's window", 7, 300, 24},
      {"a card's shadow", 97, 61, 14},
      {"a deep shadow, wider than tall", 203, 151, 60},
      {"a slight blur", 64, 64, 2},
  };
  for (const auto& c : cases) {
    const size_t w = size_t(c.width), h = size_t(c.height);
    std::vector<float> buffer(w * h), turned(w * h);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const float value = float((x * 7 + y * 13 + x * y) % 256);
        buffer[y * w + x] = value;
        turned[x * h + y] = value;
      }
    blurAlpha(buffer, c.width, c.height, c.radius);
    blurAlpha(turned, c.height, c.width, c.radius);
    float worst = 0;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) worst = std::max(worst, std::abs(buffer[y * w + x] - turned[x * h + y]));
    EXPECT_LE(worst, 1e-3f) << c.what;
  }
}

// One lit pixel far from the borders: the blur keeps all of its light, spreads it the
// same way to either side and no further than three windows' reach.
TEST(AlphaBlur, OnePixelSpreadsEvenlyAndKeepsItsLight) {
  for (const double radius : {2.0, 5.0, 14.0, 24.0, 60.0}) {
    const int halfWidth = int(std::round(radius / 2.0 * 0.87));
    const int reach = 3 * halfWidth;
    const int width = 2 * reach + 9, height = 2 * reach + 5;
    const int cx = reach + 4, cy = reach + 2;
    std::vector<float> buffer(size_t(width) * size_t(height), 0.0f);
    buffer[size_t(cy) * width + cx] = 255.0f;
    blurAlpha(buffer, width, height, radius);
    const auto at = [&](int x, int y) { return buffer[size_t(y) * width + x]; };
    double total = 0;
    float worstMirror = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        total += at(x, y);
        if (std::abs(x - cx) > reach || std::abs(y - cy) > reach) {
          // Nothing but what the running sums leave over when a value leaves them.
          EXPECT_LE(std::abs(at(x, y)), 1e-3f) << "radius " << radius << " at " << x << "," << y;
        } else {
          worstMirror = std::max({worstMirror, std::abs(at(x, y) - at(2 * cx - x, y)), std::abs(at(x, y) - at(x, 2 * cy - y))});
        }
      }
    EXPECT_NEAR(total, 255.0, 1e-2) << "radius " << radius;
    EXPECT_LE(worstMirror, 1e-4f) << "radius " << radius;
    EXPECT_GT(at(cx - reach, cy), 0.0f) << "radius " << radius << ": the light reaches three windows out";
  }
}

}  // namespace
}  // namespace kelmar::ui
