#include "ui/design/AlphaBlur.h"

#include <cmath>
#include <cstddef>

namespace kelmar::ui {
namespace {

// One box blur pass over an 8-bit mask, horizontally or vertically. Plain pointers with
// a stride: this runs over every pixel of every shadow and glow, several times.
void boxBlur(std::vector<float>& data, int width, int height, int halfWidth, bool horizontal) {
  std::vector<float> out(data.size());
  const int lines = horizontal ? height : width;
  const int length = horizontal ? width : height;
  // Along a line its samples lie `step` apart; the lines start `lineStep` apart.
  const size_t step = horizontal ? 1 : size_t(width);
  const size_t lineStep = horizontal ? size_t(width) : 1;
  const float scale = 1.0f / float(2 * halfWidth + 1);
  for (int line = 0; line < lines; ++line) {
    const float* from = data.data() + size_t(line) * lineStep;
    float* to = out.data() + size_t(line) * lineStep;
    // The window around the first sample; samples before the line's start count as 0.
    float sum = 0;
    for (int i = 0; i <= halfWidth && i < length; ++i) sum += from[size_t(i) * step];
    for (int i = 0; i < length; ++i) {
      to[size_t(i) * step] = sum * scale;
      const int leaving = i - halfWidth;
      const int entering = i + halfWidth + 1;
      if (leaving >= 0) sum -= from[size_t(leaving) * step];
      if (entering < length) sum += from[size_t(entering) * step];
    }
  }
  data.swap(out);
}

}  // namespace

void blurAlpha(std::vector<float>& alpha, int width, int height, double radius) {
  // The blur radius is twice the Gaussian's deviation; three box passes approximate it.
  const int halfWidth = int(std::round(radius / 2.0 * 0.87));
  if (halfWidth <= 0) return;
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(alpha, width, height, halfWidth, true);
    boxBlur(alpha, width, height, halfWidth, false);
  }
}

}  // namespace kelmar::ui
