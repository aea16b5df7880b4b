#include "ui/design/GradientDither.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QRgba64>

namespace kelmar::ui::GradientDither {
namespace {

// The 8x8 Bayer matrix: every threshold 0..63 once, neighbours far apart.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// floor(value * 255 / 65535 + (2 * threshold + 1) / 128), at most 255.
uint32_t dithered(uint32_t value, uint32_t threshold) {
  const uint32_t offset = (2 * threshold + 1) * 65535u / 128u;
  return std::min<uint32_t>(255u, (value * 255u + offset) / 65535u);
}

}  // namespace

int threshold(int x, int y) { return kBayer[y & 7][x & 7]; }

QImage canvas(const QSizeF& size) {
  QImage image(std::max(1, int(std::ceil(size.width()))), std::max(1, int(std::ceil(size.height()))),
               QImage::Format_RGBA64_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QImage toEightBit(const QImage& canvas) {
  const QImage wide = canvas.convertToFormat(QImage::Format_RGBA64_Premultiplied);
  QImage out(wide.size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < wide.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgba64*>(wide.constScanLine(y));
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < wide.width(); ++x) {
      const uint32_t threshold = kBayer[y & 7][x & 7];
      const uint32_t alpha = dithered(in[x].alpha(), threshold);
      // Premultiplied: no channel above its alpha.
      const auto channel = [&](uint16_t value) { return std::min(alpha, dithered(value, threshold)); };
      line[x] = qRgba(int(channel(in[x].red())), int(channel(in[x].green())), int(channel(in[x].blue())), int(alpha));
    }
  }
  return out;
}

}  // namespace kelmar::ui::GradientDither
