#include "ui/design/AlphaBlur.h"

#include <cmath>
#include <cstddef>

namespace kelmar::ui {
namespace {

// One box blur pass over an 8-bit mask, horizontally or vertically.
void boxBlur(std::vector<float>& data, int width, int height, int halfWidth, bool horizontal) {
  std::vector<float> out(data.size());
  const int lines = horizontal ? height : width;
  const int length = horizontal ? width : height;
  const float scale = 1.0f / float(2 * halfWidth + 1);
  for (int line = 0; line < lines; ++line) {
    const auto at = [&](int i) -> float& { return horizontal ? data[size_t(line) * width + i] : data[size_t(i) * width + line]; };
    float sum = 0;
    for (int i = -halfWidth; i <= halfWidth; ++i) sum += (i >= 0 && i < length) ? at(i) : 0;
    for (int i = 0; i < length; ++i) {
      const size_t index = horizontal ? size_t(line) * width + i : size_t(i) * width + line;
      out[index] = sum * scale;
      const int leaving = i - halfWidth;
      const int entering = i + halfWidth + 1;
      if (leaving >= 0) sum -= at(leaving);
      if (entering < length) sum += at(entering);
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
