// The 8-bit picture of a 16-bit canvas: every channel value under every threshold of the
// pattern lands where the rounding rule puts it, and no channel of a premultiplied pixel
// rises above its alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <QImage>
#include <QRgba64>

#include "ui/design/GradientDither.h"

namespace kelmar::ui {
namespace {

constexpr uint8_t kPattern[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// The rule, spelled with the plain division.
uint32_t expected(uint32_t value, uint32_t threshold) {
  return std::min<uint32_t>(255u, (value * 255u + (2 * threshold + 1) * 65535u / 128u) / 65535u);
}

TEST(GradientDither, EveryValueUnderEveryThresholdRoundsByTheRule) {
  // 65,536 columns hold every 16-bit value once; 8 rows, so each value meets the eight
  // thresholds of its column's place in the pattern; the 8 column offsets meet the rest.
  for (int shift = 0; shift < 8; ++shift) {
    QImage canvas(65536, 8, QImage::Format_RGBA64_Premultiplied);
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
        const uint32_t threshold = kPattern[y & 7][x & 7];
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

}  // namespace
}  // namespace kelmar::ui
