#pragma once
// The one blur of the painted effects (shadows, glyph glows) that Qt Quick's software
// renderer cannot draw itself.
#include <vector>

namespace kelmar::ui {

// Blurs a row-major coverage buffer (`width` x `height`) in place by a shadow `radius`
// in pixels: three box passes approximating a Gaussian of half that deviation.
void blurAlpha(std::vector<float>& alpha, int width, int height, double radius);

}  // namespace kelmar::ui
