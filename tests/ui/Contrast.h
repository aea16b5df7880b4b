#pragma once
// WCAG's contrast ratio of two opaque sRGB colours, for the tests that hold the design
// system's colours to a minimum.
#include <algorithm>
#include <cmath>

#include "ui/design/KelmarDesign.h"

namespace kelmar::testing {

inline double contrast(const ui::Rgba& a, const ui::Rgba& b) {
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const auto luminance = [&](const ui::Rgba& c) {
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace kelmar::testing
