#pragma once
// The pixel arithmetic of the GDI-backed Direct2D: colour to premultiplied BGRA bytes,
// the size rule, rectangle fills (premultiplied source-over), bitmap draws (straight
// alpha, nearest pixel) and the clipping of copy rectangles. Plain C++ with no Windows
// header, so the same code is tested natively and built into d2d1.dll.
#include <cmath>
#include <cstdint>

namespace kelmar::d2d1 {

// Every buffer and bitmap dimension stays within this.
constexpr std::uint32_t kMaximumDimension = 8192;

// A fresh render target's picture and Clear's stand-in for a transparent colour:
// RGB(248, 247, 244), opaque; in memory B, G, R, A = 244, 247, 248, 255.
constexpr std::uint32_t kStartupPixel = 0xFFF8F7F4u;

// Laid out as D2D1_COLOR_F (and D3DCOLORVALUE).
struct Colour {
  float r, g, b, a;
};

// 0 becomes 1, then anything above the largest dimension becomes it.
inline std::uint32_t clampSize(std::uint32_t value) {
  if (value == 0) value = 1;
  return value > kMaximumDimension ? kMaximumDimension : value;
}

// A channel value in [0, 1] as a byte: at or below 0 (and NaN) 0, at or above 1 255,
// otherwise the integer part of v * 255 + 0.5.
inline std::uint8_t unitByte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return 255;
  return static_cast<std::uint8_t>(value * 255.0f + 0.5f);
}

// The premultiplied pixel A<<24 | R<<16 | G<<8 | B of a colour at an opacity (stored
// in memory as B, G, R, A); a missing colour gives 0.
inline std::uint32_t bgraFromColour(const Colour* colour, float opacity) {
  if (!colour) return 0;
  const float a = colour->a * opacity;
  const std::uint32_t alpha = unitByte(a);
  const std::uint32_t red = unitByte(colour->r * a);
  const std::uint32_t green = unitByte(colour->g * a);
  const std::uint32_t blue = unitByte(colour->b * a);
  return alpha << 24 | red << 16 | green << 8 | blue;
}

// Clear's pixel: the start-up colour for a missing colour or an alpha at or below 0,
// otherwise the colour rule at full opacity (which makes a NaN alpha transparent black).
inline std::uint32_t clearPixel(const Colour* colour) {
  if (!colour || colour->a <= 0.0f) return kStartupPixel;
  return bgraFromColour(colour, 1.0f);
}

// Writes a 32-bit pixel value into 4 bytes of memory order B, G, R, A.
inline void storePixel(std::uint8_t* pixel, std::uint32_t value) {
  pixel[0] = static_cast<std::uint8_t>(value);
  pixel[1] = static_cast<std::uint8_t>(value >> 8);
  pixel[2] = static_cast<std::uint8_t>(value >> 16);
  pixel[3] = static_cast<std::uint8_t>(value >> 24);
}

// One pixel of a solid fill with the premultiplied source `source` (alpha above 0):
// opaque replaces, otherwise each byte becomes min(255, s + d * (255 - A) / 255).
inline void blendFillPixel(std::uint8_t* pixel, std::uint32_t source) {
  const std::uint32_t alpha = source >> 24;
  if (alpha == 255) {
    storePixel(pixel, source);
    return;
  }
  const std::uint32_t inverse = 255 - alpha;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t s = (source >> (8 * i)) & 0xFF;
    const std::uint32_t v = s + pixel[i] * inverse / 255;
    pixel[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
}

// The half-open pixel range [first, end) that the span [low, high) of a 0..limit axis
// touches: first = max(0, floor(low)), end = min(limit, ceil(high)). Values beyond the
// axis (and NaN) are held to it before converting, so no float reaches an integer
// conversion it cannot make.
struct PixelSpan {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool empty() const { return first >= end; }
};

inline PixelSpan pixelSpan(float low, float high, std::uint32_t limit) {
  PixelSpan span;
  const double lowFloor = std::floor(static_cast<double>(low));
  const double highCeil = std::ceil(static_cast<double>(high));
  if (lowFloor > 0.0) span.first = lowFloor >= limit ? limit : static_cast<std::uint32_t>(lowFloor);
  if (highCeil > 0.0) span.end = highCeil >= limit ? limit : static_cast<std::uint32_t>(highCeil);
  return span;
}

// The opacity of a bitmap draw as a byte: 255 from 1 up, else the integer part of
// opacity * 255 + 0.5. Callers draw nothing for an opacity at or below 0 (or NaN).
inline std::uint32_t opacityByte(float opacity) {
  if (opacity >= 1.0f) return 255;
  if (!(opacity > 0.0f)) return 0;
  return static_cast<std::uint32_t>(opacity * 255.0f + 0.5f);
}

// One pixel of a bitmap draw: source s (B, G, R, A, taken as straight alpha) over the
// target d at opacity byte F. With L = s.A * F: 65025 copies the colour opaque; from 255
// the colour is mixed by a = L / 255; below 255 the target stays as it is.
inline void blendBitmapPixel(std::uint8_t* target, const std::uint8_t* source, std::uint32_t opacity) {
  const std::uint32_t level = source[3] * opacity;
  if (level == 65025) {
    target[0] = source[0];
    target[1] = source[1];
    target[2] = source[2];
    target[3] = 255;
    return;
  }
  if (level < 255) return;
  const std::uint32_t a = level / 255;
  const std::uint32_t inverse = 255 - a;
  for (int i = 0; i < 3; ++i) {
    target[i] = static_cast<std::uint8_t>((source[i] * a + target[i] * inverse) / 255);
  }
  const std::uint32_t alpha = a + target[3] * inverse / 255;
  target[3] = static_cast<std::uint8_t>(alpha > 255 ? 255 : alpha);
}

// The source index that target pixel `index` samples: the pixel centre mapped from the
// destination [destinationLow, destinationHigh) onto the source span starting at
// `sourceLow` of length `sourceLength`, in single precision, clamped to [0, count - 1]
// and truncated.
inline std::uint32_t nearestSourceIndex(std::uint32_t index, float sourceLow, float sourceLength,
                                        float destinationLow, float destinationHigh, std::uint32_t count) {
  const float position = static_cast<float>(index) + 0.5f - destinationLow;
  const float mapped = sourceLow + sourceLength * position / (destinationHigh - destinationLow);
  if (!(mapped > 0.0f)) return 0;
  const float last = static_cast<float>(count - 1);
  return mapped >= last ? count - 1 : static_cast<std::uint32_t>(mapped);
}

// A copy rectangle held to a width x height bitmap: top' = min(h, top),
// bottom' = min(h, max(top', bottom)), likewise for the columns.
struct PixelRect {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
  std::uint32_t width() const { return right - left; }
  std::uint32_t height() const { return bottom - top; }
};

inline PixelRect clipToBitmap(PixelRect rect, std::uint32_t width, std::uint32_t height) {
  PixelRect clipped;
  clipped.top = rect.top < height ? rect.top : height;
  const std::uint32_t bottom = rect.bottom > clipped.top ? rect.bottom : clipped.top;
  clipped.bottom = bottom < height ? bottom : height;
  clipped.left = rect.left < width ? rect.left : width;
  const std::uint32_t right = rect.right > clipped.left ? rect.right : clipped.left;
  clipped.right = right < width ? right : width;
  return clipped;
}

}  // namespace kelmar::d2d1
