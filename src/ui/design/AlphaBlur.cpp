#include "ui/design/AlphaBlur.h"

#include <cmath>
#include <cstddef>

namespace kelmar::ui {
namespace {

// One horizontal box blur pass over the rows of `from` into `to`. Plain pointers: this
// runs over every pixel of every shadow and glow, several times.
void blurRows(const float* from, float* to, int width, int height, int halfWidth) {
  const float scale = 1.0f / float(2 * halfWidth + 1);
  for (int y = 0; y < height; ++y) {
    const float* in = from + size_t(y) * size_t(width);
    float* out = to + size_t(y) * size_t(width);
    // The window around the first sample; samples before the row's start count as 0.
    float sum = 0;
    for (int i = 0; i <= halfWidth && i < width; ++i) sum += in[i];
    for (int i = 0; i < width; ++i) {
      out[i] = sum * scale;
      const int leaving = i - halfWidth;
      const int entering = i + halfWidth + 1;
      if (leaving >= 0) sum -= in[leaving];
      if (entering < width) sum += in[entering];
    }
  }
}

// The same pass down the columns. Every column keeps its own running sum, and the
// columns advance together a row at a time, so the pass reads the buffer in its own
// order: walking one column to its end took a cache line per sample, which made this
// pass most of a large blur's time. Each column's sum sees the same additions in the
// same order as a walk of that column alone would.
void blurColumns(const float* from, float* to, int width, int height, int halfWidth, std::vector<float>& sums) {
  const float scale = 1.0f / float(2 * halfWidth + 1);
  const size_t w = size_t(width);
  sums.assign(w, 0.0f);
  float* sum = sums.data();
  for (int i = 0; i <= halfWidth && i < height; ++i) {
    const float* row = from + size_t(i) * w;
    for (size_t x = 0; x < w; ++x) sum[x] += row[x];
  }
  for (int i = 0; i < height; ++i) {
    float* out = to + size_t(i) * w;
    const int leaving = i - halfWidth;
    const int entering = i + halfWidth + 1;
    const float* gone = leaving >= 0 ? from + size_t(leaving) * w : nullptr;
    const float* come = entering < height ? from + size_t(entering) * w : nullptr;
    if (gone && come) {
      for (size_t x = 0; x < w; ++x) {
        out[x] = sum[x] * scale;
        sum[x] = sum[x] - gone[x] + come[x];
      }
    } else if (gone) {
      for (size_t x = 0; x < w; ++x) {
        out[x] = sum[x] * scale;
        sum[x] -= gone[x];
      }
    } else if (come) {
      for (size_t x = 0; x < w; ++x) {
        out[x] = sum[x] * scale;
        sum[x] += come[x];
      }
    } else {
      for (size_t x = 0; x < w; ++x) out[x] = sum[x] * scale;
    }
  }
}

}  // namespace

void blurAlpha(std::vector<float>& alpha, int width, int height, double radius) {
  // The blur radius is twice the Gaussian's deviation; three box passes approximate it.
  const int halfWidth = int(std::round(radius / 2.0 * 0.87));
  if (halfWidth <= 0 || width <= 0 || height <= 0) return;
  // One scratch buffer for all six passes, each pass reading one and writing the other.
  std::vector<float> other(alpha.size());
  std::vector<float> sums;
  for (int pass = 0; pass < 3; ++pass) {
    blurRows(alpha.data(), other.data(), width, height, halfWidth);
    blurColumns(other.data(), alpha.data(), width, height, halfWidth, sums);
  }
}

}  // namespace kelmar::ui
