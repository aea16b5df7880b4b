#include "ui/design/GradientDither.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QtGlobal>

namespace kelmar::ui::GradientDither {
namespace {

// The 8x8 Bayer matrix: every threshold 0..63 once, neighbours far apart.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// The offset each threshold adds before the division: (2 * threshold + 1) * 65535 / 128,
// so that floor((value * 255 + offset) / 65535) is floor(value * 255 / 65535 +
// (2 * threshold + 1) / 128). Below 65535, so a 16-bit value never passes 255.
constexpr uint32_t offsetOf(uint32_t threshold) { return (2 * threshold + 1) * 65535u / 128u; }

// The pattern as offsets.
struct OffsetRows {
  uint32_t rows[8][8];
};

constexpr OffsetRows offsetRows() {
  OffsetRows table{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) table.rows[y][x] = offsetOf(kBayer[y][x]);
  return table;
}

constexpr OffsetRows kOffsets = offsetRows();

// Where each channel sits in a 16-bit pixel read as one integer: the format lays out red,
// green, blue and alpha in that order in memory.
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
constexpr int kRed = 48, kGreen = 32, kBlue = 16, kAlpha = 0;
#else
constexpr int kRed = 0, kGreen = 16, kBlue = 32, kAlpha = 48;
#endif

// One channel of a 16-bit pixel, brought to 8 bits with `offset`: floor(n / 65535) for
// n = value * 255 + offset, below 2^24, as (n + (n >> 16) + 1) >> 16, which is exact
// over that range and leaves the compiler no division to spell.
inline uint32_t dithered(uint64_t pixel, int shift, uint32_t offset) {
  const uint32_t n = uint32_t(pixel >> shift & 0xffff) * 255u + offset;
  return (n + (n >> 16) + 1) >> 16;
}

// At most `alpha`, by value (std::min's references cost a stack slot each in an
// instrumented build).
inline uint32_t atMost(uint32_t value, uint32_t alpha) { return value < alpha ? value : alpha; }

// One pixel with its threshold's offset.
inline uint32_t ditherPixel(uint64_t pixel, uint32_t offset) {
  const uint32_t alpha = dithered(pixel, kAlpha, offset);
  // Premultiplied: no channel above its alpha.
  const uint32_t red = atMost(dithered(pixel, kRed, offset), alpha);
  const uint32_t green = atMost(dithered(pixel, kGreen, offset), alpha);
  const uint32_t blue = atMost(dithered(pixel, kBlue, offset), alpha);
  return alpha << 24 | red << 16 | green << 8 | blue;
}

// One scan line with its row of the pattern. Plain integers and pointers, one read and
// one write a pixel: this runs over every pixel of a full-window picture. Eight pixels
// at a time, one period of the pattern, so each lane keeps its offset.
void ditherLine(const uint64_t* __restrict in, uint32_t* __restrict out, int width, const uint32_t* offsets) {
  uint32_t lanes[8];
  for (int i = 0; i < 8; ++i) lanes[i] = offsets[i];
  int x = 0;
  for (; x + 8 <= width; x += 8)
    for (int i = 0; i < 8; ++i) out[x + i] = ditherPixel(in[x + i], lanes[i]);
  for (; x < width; ++x) out[x] = ditherPixel(in[x], lanes[x & 7]);
}

}  // namespace

int threshold(int x, int y) { return kBayer[y & 7][x & 7]; }

void ditherRow(const float* red, const float* green, const float* blue, const float* alpha, QRgb* out, int width,
               int y) {
  // The threshold's offset in levels, for each column of one period of the pattern.
  float offsets[8];
  for (int i = 0; i < 8; ++i) offsets[i] = float(2 * kBayer[y & 7][i] + 1) / 128.0f;
  // Signed, as the processor converts whole vectors of floats to signed integers only.
  const auto level = [](float value, float offset) { return int32_t(std::clamp(value * 255.0f + offset, 0.0f, 255.0f)); };
  const auto pixel = [&level](float r, float g, float b, float a, float offset) {
    const int32_t alpha = level(a, offset);
    return uint32_t(alpha) << 24 | uint32_t(std::min(level(r, offset), alpha)) << 16 |
           uint32_t(std::min(level(g, offset), alpha)) << 8 | uint32_t(std::min(level(b, offset), alpha));
  };
  // Eight pixels at a time, one period of the pattern, so each lane keeps its offset.
  int x = 0;
  for (; x + 8 <= width; x += 8)
    for (int i = 0; i < 8; ++i)
      out[x + i] = pixel(red[x + i], green[x + i], blue[x + i], alpha[x + i], offsets[i]);
  for (; x < width; ++x) out[x] = pixel(red[x], green[x], blue[x], alpha[x], offsets[x & 7]);
}

QImage canvas(const QSizeF& size) {
  QImage image(std::max(1, int(std::ceil(size.width()))), std::max(1, int(std::ceil(size.height()))),
               QImage::Format_RGBA64_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QImage toEightBit(const QImage& canvas) {
  const QImage wide = canvas.convertToFormat(QImage::Format_RGBA64_Premultiplied);
  const int width = wide.width();
  const int height = wide.height();
  QImage out(wide.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;
  const uchar* from = wide.constBits();
  uchar* to = out.bits();
  const qsizetype fromStride = wide.bytesPerLine();
  const qsizetype toStride = out.bytesPerLine();
  for (int y = 0; y < height; ++y) {
    ditherLine(reinterpret_cast<const uint64_t*>(from + y * fromStride), reinterpret_cast<uint32_t*>(to + y * toStride),
               width, kOffsets.rows[y & 7]);
  }
  return out;
}

}  // namespace kelmar::ui::GradientDither
