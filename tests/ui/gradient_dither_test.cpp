// The 8-bit picture of a 16-bit canvas: every channel value under every threshold of the
// pattern lands where the rounding rule puts it, the pattern holds each threshold once,
// and no channel of a premultiplied pixel rises above its alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QImage>
#include <QRgba64>

#include "ui/design/GradientDither.h"

namespace kelmar::ui {
namespace {

// The rule, spelled with the plain division.
uint32_t expected(uint32_t value, uint32_t threshold) {
  return std::min<uint32_t>(255u, (value * 255u + (2 * threshold + 1) * 65535u / 128u) / 65535u);
}

TEST(GradientDither, EveryValueUnderEveryThresholdRoundsByTheRule) {
  // 65,536 columns hold every 16-bit value once; 8 rows, so each value meets the eight
  // thresholds of its column's place in the pattern; the 8 column offsets meet the rest.
  // Five columns more, so the line ends short of a whole period of the pattern.
  for (int shift = 0; shift < 8; ++shift) {
    QImage canvas(65536 + 5, 8, QImage::Format_RGBA64_Premultiplied);
    for (int y = 0; y < canvas.height(); ++y) {
      auto* line = reinterpret_cast<QRgba64*>(canvas.scanLine(y));
      for (int x = 0; x < canvas.width(); ++x) {
        const auto value = uint16_t((x + shift) & 0xffff);
        line[x] = QRgba64::fromRgba64(value, value, uint16_t(value / 2), 0xffff);
      }
    }
    const QImage out = GradientDither::toEightBit(canvas);
    ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    int wrong = 0;
    for (int y = 0; y < out.height() && wrong < 5; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(out.constScanLine(y));
      for (int x = 0; x < out.width() && wrong < 5; ++x) {
        const uint32_t value = uint32_t((x + shift) & 0xffff);
        const auto threshold = uint32_t(GradientDither::threshold(x, y));
        const bool right = uint32_t(qRed(line[x])) == expected(value, threshold) &&
                           uint32_t(qBlue(line[x])) == expected(value / 2, threshold) &&
                           qAlpha(line[x]) == 255;
        if (!right) {
          ++wrong;
          ADD_FAILURE() << "value " << value << ", threshold " << threshold << ": red " << qRed(line[x])
                        << " (expected " << expected(value, threshold) << "), blue " << qBlue(line[x]);
        }
      }
    }
  }
}

TEST(GradientDither, ThePatternHoldsEachThresholdOnce) {
  std::vector<int> seen(64, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int value = GradientDither::threshold(x, y);
      ASSERT_GE(value, 0);
      ASSERT_LT(value, 64);
      ++seen[size_t(value)];
      EXPECT_EQ(GradientDither::threshold(x + 8, y + 16), value) << "the pattern repeats every 8 pixels";
    }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 64);
}

TEST(GradientDither, NoChannelRisesAboveItsAlpha) {
  QImage canvas(256, 8, QImage::Format_RGBA64_Premultiplied);
  for (int y = 0; y < canvas.height(); ++y) {
    auto* line = reinterpret_cast<QRgba64*>(canvas.scanLine(y));
    for (int x = 0; x < canvas.width(); ++x) {
      const auto alpha = uint16_t(x * 257);
      line[x] = QRgba64::fromRgba64(alpha, alpha, alpha, alpha);  // premultiplied white
    }
  }
  const QImage out = GradientDither::toEightBit(canvas);
  for (int y = 0; y < out.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(out.constScanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      ASSERT_LE(qRed(line[x]), qAlpha(line[x])) << x << "," << y;
      ASSERT_LE(qBlue(line[x]), qAlpha(line[x])) << x << "," << y;
    }
  }
}

// Rows of float channels: each level by the rule under every threshold of the row, an
// exact 8-bit level unchanged, values outside 0..1 held to it, no channel above alpha.
TEST(GradientDither, FloatRowsRoundByTheRuleAndKeepExactLevels) {
  struct Case {
    const char* name;
    float value;
    float alpha;
  };
  const Case cases[] = {{"an exact level", 77.0f / 255.0f, 1.0f},
                        {"just above a level", 77.3f / 255.0f, 1.0f},
                        {"just below a level", 77.9f / 255.0f, 1.0f},
                        {"the top", 1.0f, 1.0f},
                        {"beyond the top", 1.25f, 1.0f},
                        {"below zero", -0.1f, 1.0f},
                        {"above a translucent alpha", 0.5f, 0.25f}};
  constexpr int kWidth = 8 * 3 + 5;  // whole periods of the pattern and a part of one
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int y = 0; y < 8; ++y) {
      const std::vector<float> value(kWidth, c.value), alpha(kWidth, c.alpha);
      std::vector<QRgb> out(kWidth);
      GradientDither::ditherRow(value.data(), value.data(), value.data(), alpha.data(), out.data(), kWidth, y);
      for (int x = 0; x < kWidth; ++x) {
        const double offset = (2.0 * GradientDither::threshold(x, y) + 1) / 128.0;
        const auto level = [offset](double v) { return int(std::clamp(std::floor(v * 255 + offset), 0.0, 255.0)); };
        const int expectedAlpha = level(c.alpha);
        ASSERT_EQ(qAlpha(out[size_t(x)]), expectedAlpha) << x << "," << y;
        ASSERT_EQ(qRed(out[size_t(x)]), std::min(level(c.value), expectedAlpha)) << x << "," << y;
        ASSERT_EQ(qBlue(out[size_t(x)]), qRed(out[size_t(x)])) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace kelmar::ui
