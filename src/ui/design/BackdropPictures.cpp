#include "ui/design/BackdropPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

#include "ui/design/GradientDither.h"

namespace kelmar::ui::BackdropPictures {
namespace {

// A premultiplied colour, each channel 0..1.
struct Colour {
  float r = 0, g = 0, b = 0, a = 0;
};

Colour premultiplied(const QColor& colour) {
  const QRgba64 c = colour.rgba64();
  const float a = float(c.alpha()) / 65535.0f;
  return {float(c.red()) / 65535.0f * a, float(c.green()) / 65535.0f * a, float(c.blue()) / 65535.0f * a, a};
}

// A gradient's stops, read at a position: linear between neighbours, the end stops'
// colours beyond them.
class Stops {
 public:
  explicit Stops(const QGradientStops& stops) {
    for (const auto& stop : stops) stops_.push_back({float(stop.first), premultiplied(stop.second)});
  }
  bool empty() const { return stops_.empty(); }

  // Fills columns [0, width) of `row` with the stops read at start + x * step.
  template <typename Row>
  void fill(Row& row, int width, double start, double step) const {
    const std::size_t n = stops_.size();
    int x = 0;
    while (x < width) {
      const double t = start + x * step;
      // The piece `t` lies in: 0 before the first stop, k between stops k-1 and k, n after the last.
      std::size_t piece = 0;
      while (piece < n && stops_[piece].position <= t) ++piece;
      // Where the position leaves the piece, at its next (or, going back, its previous) stop.
      int end = width;
      if (step > 0 && piece < n) end = int(std::ceil((stops_[piece].position - start) / step));
      if (step < 0 && piece > 0) end = int(std::floor((stops_[piece - 1].position - start) / step)) + 1;
      end = std::clamp(end, x + 1, width);
      if (piece == 0 || piece == n || step == 0) {
        const Colour c = piece == 0 ? stops_.front().colour : piece == n ? stops_.back().colour : at(float(t));
        if (step == 0) end = width;
        for (int i = x; i < end; ++i) row.set(i, c);
      } else {
        const Stop& low = stops_[piece - 1];
        const Stop& high = stops_[piece];
        const float span = high.position - low.position;
        const float perStep = float(step) / span;
        const float first = float(t - low.position) / span;
        const Colour delta{high.colour.r - low.colour.r, high.colour.g - low.colour.g, high.colour.b - low.colour.b,
                           high.colour.a - low.colour.a};
        float* __restrict r = row.r.data();
        float* __restrict g = row.g.data();
        float* __restrict b = row.b.data();
        float* __restrict a = row.a.data();
        const Colour base = low.colour;
        for (int i = x; i < end; ++i) {
          const float f = std::clamp(first + float(i - x) * perStep, 0.0f, 1.0f);
          r[i] = base.r + f * delta.r;
          g[i] = base.g + f * delta.g;
          b[i] = base.b + f * delta.b;
          a[i] = base.a + f * delta.a;
        }
      }
      x = end;
    }
  }

  Colour at(float t) const {
    if (stops_.empty()) return {};
    if (!(t > stops_.front().position)) return stops_.front().colour;
    if (t >= stops_.back().position) return stops_.back().colour;
    std::size_t next = 1;
    while (stops_[next].position < t) ++next;
    const Stop& low = stops_[next - 1];
    const Stop& high = stops_[next];
    const float span = high.position - low.position;
    const float f = span > 0 ? (t - low.position) / span : 1.0f;
    return {low.colour.r + f * (high.colour.r - low.colour.r), low.colour.g + f * (high.colour.g - low.colour.g),
            low.colour.b + f * (high.colour.b - low.colour.b), low.colour.a + f * (high.colour.a - low.colour.a)};
  }

 private:
  struct Stop {
    float position;
    Colour colour;
  };
  std::vector<Stop> stops_;
};

// One row of the ground, channel by channel, so each pass is a plain loop over floats.
struct Row {
  explicit Row(int width) : r(std::size_t(width)), g(std::size_t(width)), b(std::size_t(width)), a(std::size_t(width)) {}
  void set(int x, const Colour& c) {
    const auto i = std::size_t(x);
    r[i] = c.r;
    g[i] = c.g;
    b[i] = c.b;
    a[i] = c.a;
  }
  std::vector<float> r, g, b, a;
};

// The columns [first, last] whose centres lie within `half` of `centre`, clamped to the
// row's `width`; false when there are none.
bool columnsWithin(double centre, double half, int width, int* first, int* last) {
  *first = std::max(0, int(std::ceil(centre - half - 0.5)));
  *last = std::min(width - 1, int(std::floor(centre + half - 0.5)));
  return *first <= *last;
}

// How much of each pixel of a line `extent` pixels long the one-point lines centred on
// `centres` cover, 0..1.
std::vector<float> lineCoverage(const std::vector<double>& centres, int extent) {
  std::vector<float> coverage(std::size_t(extent), 0.0f);
  for (double centre : centres) {
    const double from = centre - 0.5;
    const double to = centre + 0.5;
    for (int pixel = int(std::floor(from)); pixel <= int(std::floor(to)); ++pixel) {
      if (pixel < 0 || pixel >= extent) continue;
      const double overlap = std::min(to, pixel + 1.0) - std::max(from, double(pixel));
      if (overlap > 0) coverage[std::size_t(pixel)] = std::min(1.0f, coverage[std::size_t(pixel)] + float(overlap));
    }
  }
  return coverage;
}

// A glow as the rows read it.
struct Disc {
  double x, y, radius;
  Colour colour;
  Colour middle;
  bool hasMiddle;
};

std::vector<Disc> discsOf(const std::vector<Glow>& glows) {
  std::vector<Disc> discs;
  for (const Glow& glow : glows)
    if (glow.radius > 0 && (glow.colour.alpha() > 0 || (glow.middle.isValid() && glow.middle.alpha() > 0)))
      discs.push_back({glow.centre.x(), glow.centre.y(), glow.radius, premultiplied(glow.colour),
                       glow.middle.isValid() ? premultiplied(glow.middle) : Colour{}, glow.middle.isValid()});
  return discs;
}

// `disc` drawn over row `y` (at its centre `py`), across the columns it reaches, which
// it returns as [first, last] (empty where it reaches none).
std::pair<int, int> drawOver(Row& row, int w, double py, const Disc& disc) {
  const double offset = py - disc.y;
  const double reach2 = disc.radius * disc.radius - offset * offset;
  int first = 0, last = -1;
  if (reach2 <= 0 || !columnsWithin(disc.x, std::sqrt(reach2), w, &first, &last)) return {0, -1};
  const float inverse = float(1.0 / disc.radius);
  const float offset2 = float(offset * offset);
  const float centre = float(disc.x - 0.5);
  const Colour inner = disc.colour;
  // Without a middle stop, the ramp runs from the centre's colour to none; with one, the
  // inner half runs to it and the outer half from it to none.
  const Colour middle = disc.hasMiddle ? disc.middle : Colour{};
  const float split = disc.hasMiddle ? 0.5f : 1.0f;
  const float innerScale = 1.0f / split;
  const float outerScale = disc.hasMiddle ? 2.0f : 0.0f;
  float* __restrict r = row.r.data();
  float* __restrict g = row.g.data();
  float* __restrict b = row.b.data();
  float* __restrict a = row.a.data();
  for (int x = first; x <= last; ++x) {
    const float across = float(x) - centre;
    const float t = std::min(1.0f, std::sqrt(across * across + offset2) * inverse);
    const bool innerHalf = t < split;
    const float f = innerHalf ? t * innerScale : (t - split) * outerScale;
    const float fromR = innerHalf ? inner.r : middle.r, toR = innerHalf ? middle.r : 0.0f;
    const float fromG = innerHalf ? inner.g : middle.g, toG = innerHalf ? middle.g : 0.0f;
    const float fromB = innerHalf ? inner.b : middle.b, toB = innerHalf ? middle.b : 0.0f;
    const float fromA = innerHalf ? inner.a : middle.a, toA = innerHalf ? middle.a : 0.0f;
    const float sourceAlpha = fromA + f * (toA - fromA);
    const float rest = 1.0f - sourceAlpha;
    r[x] = fromR + f * (toR - fromR) + r[x] * rest;
    g[x] = fromG + f * (toG - fromG) + g[x] * rest;
    b[x] = fromB + f * (toB - fromB) + b[x] * rest;
    a[x] = sourceAlpha + a[x] * rest;
  }
  return {first, last};
}

// How much of the pixel centred at (px, py) the ellipse centred at (cx, cy) with radii
// (rx, ry) covers, from the centre's distance to the edge (the implicit function over
// its gradient): 1 a pixel inside, 0 one outside.
double ellipseCoverage(double px, double py, double cx, double cy, double rx, double ry) {
  if (!(rx > 0) || !(ry > 0)) return 0;
  const double u = (px - cx) / rx, v = (py - cy) / ry;
  const double f = u * u + v * v - 1;
  if (f < -0.25) return 1;  // well inside: the distance is above a pixel for radii of four and more
  const double gx = 2 * u / rx, gy = 2 * v / ry;
  const double slope = std::sqrt(gx * gx + gy * gy);
  return slope > 0 ? std::clamp(0.5 - f / slope, 0.0, 1.0) : 0.0;
}

}  // namespace

QImage ground(const QSize& pixels, const Ramp& base, const std::vector<Glow>& glows, const QGradientStops& keep,
              double width) {
  const int w = std::max(1, pixels.width());
  const int h = std::max(1, pixels.height());
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;

  const Stops ramp(base.stops);
  const double dx = base.to.x() - base.from.x();
  const double dy = base.to.y() - base.from.y();
  const double length2 = dx * dx + dy * dy;
  // The ramp's position at a pixel's centre moves by the same step from one column to
  // the next.
  const double step = length2 > 0 ? dx / length2 : 0;

  const std::vector<Disc> discs = discsOf(glows);

  // The mask along the width: the same for every row.
  std::vector<float> kept;
  if (const Stops mask(keep); !mask.empty()) {
    kept.resize(std::size_t(w));
    const double span = width > 0 ? width : 1.0;
    for (int x = 0; x < w; ++x) kept[std::size_t(x)] = mask.at(float((x + 0.5) / span)).a;
  }

  Row row(w);
  for (int y = 0; y < h; ++y) {
    const double py = y + 0.5;
    // The ramp.
    ramp.fill(row, w, length2 > 0 ? ((0.5 - base.from.x()) * dx + (py - base.from.y()) * dy) / length2 : 0.0, step);
    // Each glow over it, only across the columns its disc reaches on this row.
    for (const Disc& disc : discs) drawOver(row, w, py, disc);
    if (!kept.empty()) {
      for (int x = 0; x < w; ++x) {
        const float k = kept[std::size_t(x)];
        row.r[std::size_t(x)] *= k;
        row.g[std::size_t(x)] *= k;
        row.b[std::size_t(x)] *= k;
        row.a[std::size_t(x)] *= k;
      }
    }
    GradientDither::ditherRow(row.r.data(), row.g.data(), row.b.data(), row.a.data(),
                              reinterpret_cast<QRgb*>(out.scanLine(y)), w, y);
  }
  return out;
}

QImage glow(const QSize& pixels, const Glow& glow, const QSizeF& area, bool ellipse, double cornerRadius) {
  const int w = std::max(1, pixels.width());
  const int h = std::max(1, pixels.height());
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;
  const std::vector<Disc> discs = discsOf({glow});
  const double aw = area.width(), ah = area.height();
  // A rounded corner's radii, each at most half of its side (as a painter takes them).
  const double cornerX = ellipse ? 0 : std::clamp(cornerRadius, 0.0, aw / 2);
  const double cornerY = ellipse ? 0 : std::clamp(cornerRadius, 0.0, ah / 2);
  Row row(w);
  for (int y = 0; y < h; ++y) {
    const double py = y + 0.5;
    std::fill(row.r.begin(), row.r.end(), 0.0f);
    std::fill(row.g.begin(), row.g.end(), 0.0f);
    std::fill(row.b.begin(), row.b.end(), 0.0f);
    std::fill(row.a.begin(), row.a.end(), 0.0f);
    int first = 0, last = -1;
    if (!discs.empty()) std::tie(first, last) = drawOver(row, w, py, discs.front());
    // The shape's edge: how much of each pixel the glow reaches lies inside, from its
    // centre's distance to the edge.
    const auto scale = [&row](int x, double inside) {
      const float k = float(std::clamp(inside, 0.0, 1.0));
      const auto i = std::size_t(x);
      row.r[i] *= k;
      row.g[i] *= k;
      row.b[i] *= k;
      row.a[i] *= k;
    };
    for (int x = first; x <= last; ++x) {
      const double px = x + 0.5;
      if (px > aw + 0.5 || py > ah + 0.5) {
        scale(x, 0);
      } else if (ellipse) {
        const double inside = ellipseCoverage(px, py, aw / 2, ah / 2, aw / 2, ah / 2);
        if (inside < 1) scale(x, inside);
      } else if (cornerX > 0 && cornerY > 0) {
        // Only the corners' rectangles are cut.
        const double cx = px < cornerX ? cornerX : (px > aw - cornerX ? aw - cornerX : px);
        const double cy = py < cornerY ? cornerY : (py > ah - cornerY ? ah - cornerY : py);
        if (cx == px || cy == py) continue;
        scale(x, ellipseCoverage(px, py, cx, cy, cornerX, cornerY));
      }
    }
    GradientDither::ditherRow(row.r.data(), row.g.data(), row.b.data(), row.a.data(),
                              reinterpret_cast<QRgb*>(out.scanLine(y)), w, y);
  }
  return out;
}

QImage grid(const QSize& pixels, const std::vector<double>& columns, const std::vector<double>& rows,
            const QColor& colour, QPointF maskCentre, double maskRadius, const QGradientStops& mask) {
  const int w = std::max(1, pixels.width());
  const int h = std::max(1, pixels.height());
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;
  out.fill(Qt::transparent);
  if (!(maskRadius > 0)) return out;

  const std::vector<float> across = lineCoverage(columns, w);
  const std::vector<float> down = lineCoverage(rows, h);
  std::vector<int> lined;  // the columns a vertical line covers
  for (int x = 0; x < w; ++x)
    if (across[std::size_t(x)] > 0) lined.push_back(x);
  const Colour c = premultiplied(colour);
  const Stops fade(mask);
  const double inverse = 1.0 / maskRadius;

  const auto pixel = [&](QRgb* line, int x, double py, float coverage) {
    const double px = x + 0.5;
    const double across = px - maskCentre.x();
    const double down = py - maskCentre.y();
    const float t = float(std::sqrt(across * across + down * down) * inverse);
    const float v = coverage * fade.at(t).a * 255.0f;
    if (v <= 0) return;
    line[x] = qRgba(int(c.r * v + 0.5f), int(c.g * v + 0.5f), int(c.b * v + 0.5f), int(c.a * v + 0.5f));
  };
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const double py = y + 0.5;
    const float row = down[std::size_t(y)];
    if (row > 0) {
      // A horizontal line: every pixel of the row. Where a vertical one crosses it, the
      // one is drawn over the other, as the lines of a path are drawn one by one.
      for (int x = 0; x < w; ++x) {
        const float column = across[std::size_t(x)];
        pixel(line, x, py, row + column - c.a * row * column);
      }
    } else {
      for (int x : lined) pixel(line, x, py, across[std::size_t(x)]);
    }
  }
  return out;
}

}  // namespace kelmar::ui::BackdropPictures
